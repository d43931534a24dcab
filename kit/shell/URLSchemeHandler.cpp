#include "shell/URLSchemeHandler.h"

#include <QSaveFile>
#include <cstdlib>
#include <stdexcept>

namespace mnemix {

namespace {
// Quoting of an Exec argument (a backslash before ", `, $ and backslash),
// then the string-level escaping that doubles every backslash again.
std::string execArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '\n' || c == '\r') throw std::runtime_error("executable path holds a line break");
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

void URLSchemeHandler::install(const std::filesystem::path& applicationsFolder,
                               const std::string& bundleIdentifier, const std::string& executable) {
    const auto text = desktopEntry(executable);
    std::filesystem::create_directories(applicationsFolder);
    const auto file = applicationsFolder / (bundleIdentifier + ".desktop");
    // A desktop database reading mid-write must not see half an entry.
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), qint64(text.size())) != qint64(text.size()) || !out.commit())
        throw std::runtime_error("Cannot write " + file.string() + ": " + out.errorString().toStdString());
    qInfo("written '%s'", file.c_str());
}

}  // namespace mnemix
