#include "shell/URLSchemeHandler.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace mnemix {

namespace {
// Characters the desktop entry format reserves in an Exec argument.
bool reserved(char c) {
    return std::string_view(" \t\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// A path without reserved characters goes in bare: xdg-open's own launcher
// takes the first word as the program and knows no quoting. Other paths get
// the format's quoting (a backslash before ", `, $ and backslash), then the
// string-level escaping that doubles every backslash again.
std::string execArgument(const std::string& argument) {
    for (const char c : argument)
        if (c == '\n' || c == '\r') throw std::runtime_error("executable path holds a line break");
    if (std::none_of(argument.begin(), argument.end(), reserved) && argument.find('%') == std::string::npos)
        return argument;
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '%')
            quoted += "%%";
        else if (c == '\\')
            quoted += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$')
            quoted += std::string("\\\\") + c;
        else
            quoted += c;
    }
    return quoted + "\"";
}
}  // namespace

std::optional<std::filesystem::path> URLSchemeHandler::applicationsFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return std::filesystem::path(data) / "applications";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    return std::filesystem::path(home) / ".local/share/applications";
}

std::string URLSchemeHandler::desktopEntry(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Pilvar\n"
           "Exec=" +
           execArgument(executable) +
           " %u\n"
           "MimeType=x-scheme-handler/pilvar;\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

std::optional<std::filesystem::path> URLSchemeHandler::defaultApplicationsFile() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::filesystem::path(config) / "mimeapps.list";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    return std::filesystem::path(home) / ".config/mimeapps.list";
}

namespace {
void writeWhole(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // A desktop database reading mid-write must not see half a file.
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), qint64(text.size())) != qint64(text.size()) || !out.commit())
        throw std::runtime_error("Cannot write " + file.string() + ": " + out.errorString().toStdString());
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
}  // namespace

void URLSchemeHandler::makeDefault(const std::filesystem::path& defaultApplicationsFile,
                                   const std::string& bundleIdentifier) {
    static const std::string key = "x-scheme-handler/pilvar";
    static const std::string group = "[Default Applications]";
    const std::string wanted = key + "=" + bundleIdentifier + ".desktop";

    std::vector<std::string> lines;
    QFile in(QString::fromStdString(defaultApplicationsFile.string()));
    if (in.open(QIODevice::ReadOnly)) {
        for (const auto& line : in.readAll().split('\n')) lines.push_back(line.toStdString());
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
    } else if (in.exists()) {
        throw std::runtime_error("Cannot read " + defaultApplicationsFile.string() + ": " +
                                 in.errorString().toStdString());
    }

    bool inGroup = false;
    std::optional<std::size_t> header;
    std::optional<std::size_t> entry;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = trimmed(lines[i]);
        if (line.rfind('[', 0) == 0) {
            inGroup = line == group;
            if (inGroup && !header) header = i;
            continue;
        }
        if (inGroup && !entry && trimmed(line.substr(0, line.find('='))) == key) entry = i;
    }
    if (entry) {
        if (trimmed(lines[*entry]) == wanted) return;
        lines[*entry] = wanted;
    } else if (header) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*header) + 1, wanted);
    } else {
        if (!lines.empty() && !trimmed(lines.back()).empty()) lines.emplace_back();
        lines.push_back(group);
        lines.push_back(wanted);
    }
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    writeWhole(defaultApplicationsFile, text);
    qInfo("'%s' handles pilvar: addresses in '%s'", (bundleIdentifier + ".desktop").c_str(),
          defaultApplicationsFile.c_str());
}

void URLSchemeHandler::install(const std::filesystem::path& applicationsFolder,
                               const std::string& bundleIdentifier, const std::string& executable) {
    const auto text = desktopEntry(executable);
    const auto file = applicationsFolder / (bundleIdentifier + ".desktop");
    writeWhole(file, text);
    qInfo("written '%s'", file.c_str());
}

}  // namespace mnemix
