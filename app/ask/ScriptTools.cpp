#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "ask/LLMTools.h"
#include "moviechunks/HLSConversion.h"
#include "ui/RawValues.h"

namespace tavrinox {

namespace {

using json = nlohmann::json;
using Kind = LLMToolError::Kind;

// A strict field: present and of its type, or nlohmann's error.
std::string scriptOf(const json& arguments) {
    return arguments.at("script").get<std::string>();
}

// Invalid UTF-8 is shown, replaced, rather than lost.
std::string outputText(const mnemix::Data& bytes) {
    const std::string text =
        QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toStdString();
    return text.empty() ? "(success)" : text;
}

void askFirst(const ToolContext& context, const char* tool, const std::string& script) {
    if (!context.approve || !context.approve({tool, script}))
        throw LLMToolError(Kind::executeError, "The user did not allow this script to run.");
}

// zsh -c with the text; standard error merged into the output, no input,
// the whole process group stopped at the time limit.
std::string runZshCommand(const std::string& command, const std::vector<std::string>& positional,
                          const ToolContext& context) {
    std::vector<std::string> arguments{"-c", command};
    if (!positional.empty()) {
        arguments.push_back("zsh");
        arguments.insert(arguments.end(), positional.begin(), positional.end());
    }
    try {
        return outputText(mnemix::hls::runCmd("/bin/zsh", arguments, context.scriptTimeout,
                                              mnemix::hls::OutputPipes::merged)
                              .stdOut);
    } catch (const mnemix::hls::CmdTimeoutError&) {
        throw LLMToolError(Kind::executeError, "The script did not finish within " +
                                                   std::to_string(context.scriptTimeout.count() / 1000) +
                                                   " s and was stopped.");
    }
}

std::filesystem::path privateScriptFolder(const ToolContext& context) {
    if (!context.scriptFolder.empty()) return context.scriptFolder;
    static std::once_flag once;
    static std::filesystem::path folder;
    std::call_once(once, [] {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
            const std::filesystem::path candidate = std::filesystem::path(runtime) / "pilvar-ask";
            struct stat info {};
            if ((::mkdir(candidate.c_str(), 0700) == 0 || errno == EEXIST) &&
                ::lstat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                info.st_uid == ::getuid() && (info.st_mode & 077) == 0) {
                folder = candidate;
                return;
            }
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "pilvar-ask-XXXXXX").string();
        if (::mkdtemp(pattern.data())) folder = pattern;
    });
    if (folder.empty()) throw LLMToolError(Kind::executeError, "No private folder for the script file.");
    return folder;
}

std::filesystem::path writeScript(const ToolContext& context, const char* name, const std::string& script) {
    return writeScriptFile(privateScriptFolder(context), name, script);
}

}  // namespace

std::filesystem::path writeScriptFile(const std::filesystem::path& folder, const std::string& name,
                                      const std::string& script) {
    const auto path = folder / name;
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    std::size_t written = 0;
    while (written < script.size()) {
        const ssize_t n = ::write(fd, script.data() + written, script.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "cannot write " + path.string());
        }
        written += std::size_t(n);
    }
    ::close(fd);
    return path;
}

std::string arithmeticText(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string runArithmeticTool(const json& arguments) {
    const double a = arguments.at("a").get<double>();
    std::optional<double> b;
    if (const auto found = arguments.find("b"); found != arguments.end() && !found->is_null())
        b = found->get<double>();
    const std::string name = arguments.at("operation").get<std::string>();
    const auto operation = fromRawValue<ArithmeticTool::Operation>(name);
    if (!operation)
        throw json::other_error::create(599, "Cannot initialize Operation from invalid String value " + name,
                                        &arguments);
    const auto fail = [](const char* text) -> std::string { throw LLMToolError(Kind::resultError, text); };
    using Op = ArithmeticTool::Operation;
    switch (*operation) {
        case Op::add:
            return arithmeticText(a + b.value_or(0));
        case Op::subtract:
            return arithmeticText(a - b.value_or(0));
        case Op::multiply:
            return arithmeticText(a * b.value_or(0));
        case Op::divide:
            return !b || *b == 0 ? fail("Divide by zero") : arithmeticText(a / *b);
        case Op::power:
            return !b || std::isnan(*b) ? fail("Invalid exponent") : arithmeticText(std::pow(a, *b));
        case Op::log10:
            return a <= 0 ? fail("Logarithm base must be positive") : arithmeticText(std::log10(a));
        case Op::ln:
            return a <= 0 ? fail("Natural logarithm base must be positive") : arithmeticText(std::log(a));
    }
    return {};
}

std::string runShellTool(const json& arguments, const ToolContext& context) {
    const std::string script = scriptOf(arguments);
    askFirst(context, "shell", script);
    return runZshCommand(script, {}, context);
}

std::string runPythonTool(const json& arguments, const ToolContext& context) {
    const std::string script = scriptOf(arguments);
    askFirst(context, "pythonScript", script);
    const auto path = writeScript(context, "script.py", script);
    // The path goes as an argument, never into the command text.
    return runZshCommand("python3 \"$1\"", {path.string()}, context);
}

std::string runAppleScriptTool(const json& arguments) {
    (void)scriptOf(arguments);
    throw LLMToolError(Kind::executeError, "AppleScript is not available on this system.");
}

}  // namespace tavrinox
