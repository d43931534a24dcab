#include <unistd.h>

#include <QByteArrayView>
#include <QPointer>
#include <QStringDecoder>
#include <cstdlib>
#include <system_error>

#include "ask/LLMTools.h"
#include "common/DispatchQueue.h"
#include "common/MainThread.h"
#include "moviechunks/HLSConversion.h"
#include "workflows/Steps.h"
#include "workflows/WorkflowServices.h"

namespace tavrinox::playground {

namespace fs = std::filesystem;

namespace {

constexpr const char* zsh = "/bin/zsh";
constexpr const char* osascript = "/usr/bin/osascript";

// A script that exited with a failure; its printed text stays the step's
// output.
class ScriptFailed : public ModelError {
public:
    ScriptFailed(const std::string& message, std::string output)
        : ModelError(message), output(std::move(output)) {}
    std::string output;
};

// One word for zsh, whatever the text holds.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A folder of this run alone (0700), removed with it.
class RunFolder {
public:
    RunFolder() {
        std::error_code error;
        std::string pattern = (fs::temp_directory_path(error) / "pilvar-workflow-XXXXXX").string();
        if (error || !::mkdtemp(pattern.data()))
            throw ModelError::generic("Cannot make a private folder for the script in " + pattern + ": " +
                                      std::generic_category().message(errno));
        path_ = pattern;
    }
    ~RunFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

fs::path written(const RunFolder& folder, const char* name, const std::string& text) {
    try {
        return writeScriptFile(folder.path(), name, text);
    } catch (const std::system_error& error) {
        throw ModelError::generic(error.what());
    }
}

// Bytes that are no UTF-8 give the empty text.
std::string utf8OrEmpty(const mnemix::Data& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text =
        decoder(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    return decoder.hasError() ? std::string() : text.toStdString();
}

// Runs the program with its output and errors on one pipe read to its end,
// so a child that outlives the script is waited for too, up to the step's
// limit or the run's stop, which end its whole process group.
std::string runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const ScriptRun& run) {
    mnemix::hls::CmdResult result;
    try {
        result = mnemix::hls::runCmd(program, arguments, run.timeLimit, mnemix::hls::OutputPipes::merged,
                                     run.stop ? run.stop->fd() : -1);
    } catch (const mnemix::hls::CmdTimeoutError&) {
        throw ModelError::generic("The script ran longer than its time limit (" + limitText(run.timeLimit) +
                                  ") and was ended with the programs it started.");
    } catch (const mnemix::hls::CmdCancelledError&) {
        throw ModelError::generic("The script was stopped with the programs it started.");
    } catch (const std::system_error& error) {
        throw ModelError::generic(error.what());
    }
    std::string output = utf8OrEmpty(result.stdOut);
    if (result.rc != 0)
        throw ScriptFailed("The script ended with exit status " + std::to_string(result.rc) + ".",
                           std::move(output));
    return output;
}

// zsh -c with the command; passOutputs: the input and the outputs go as
// "$@", else the input is $0 and the outputs $1, $2 ...
std::string runZshCommand(const std::string& command, const ScriptRun& arguments, bool passOutputs) {
    if (::access(zsh, X_OK) != 0)
        throw ModelError::generic(
            "Shell, Python and Swift steps run through /bin/zsh, which is missing: install Debian's zsh "
            "package (sudo apt install zsh).");
    std::vector<std::string> argv{"-c", passOutputs ? command + " \"$@\"" : command};
    if (passOutputs) argv.push_back("");
    argv.push_back(arguments.input);
    argv.insert(argv.end(), arguments.outputs.begin(), arguments.outputs.end());
    return runProgram(zsh, argv, arguments);
}

bool isExecutable(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> onSearchPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (!folder.empty() && isExecutable(fs::path(folder) / name)) return fs::path(folder) / name;
    }
    return std::nullopt;
}

}  // namespace

void ScriptStep::run(const StepContext& context, StepDone done) {
    ScriptRun arguments{context.input, {}, context.timeLimit, context.stop};
    for (const auto& step : context.steps) arguments.outputs.push_back(step->output());
    QPointer<ScriptStep> self(this);
    auto keep = std::static_pointer_cast<const ScriptStep>(shared_from_this());
    // What refers to the step and the run goes back to the main thread in
    // the result, so neither is ever released on the worker.
    context.queue->async([queue = context.queue, keep = std::move(keep), code = code_,
                          arguments = std::move(arguments), services = context.services, self,
                          done = std::move(done)]() mutable {
        std::string output;
        std::exception_ptr error;
        std::optional<std::string> kept;
        try {
            output = trimmedLineBreaks(keep->runScript(code, arguments, services), false);
        } catch (const ScriptFailed& failed) {
            kept = trimmedLineBreaks(failed.output, false);
            error = std::current_exception();
        } catch (...) {
            error = std::current_exception();
        }
        mnemix::runOnMain([self, keep = std::move(keep), done = std::move(done), output = std::move(output),
                           kept = std::move(kept), error, stop = arguments.stop] {
            // A stopped run's step keeps what the stop left.
            if (kept && self && !(stop && stop->cancelled())) self->setOutput(*kept);
            done(output, error);
        });
    });
}

std::string SwiftStep::runScript(const std::string& code, const ScriptRun& arguments,
                                 const WorkflowServices&) const {
    const auto swift = onSearchPath("swift");
    if (!swift)
        throw ModelError::generic(
            "Swift scripts are not available on this system: no swift program was found on the search path. "
            "Install a Swift toolchain from swift.org and make sure swift is on the PATH.");
    RunFolder folder;
    const auto file =
        written(folder, "script.swift", "let OUTPUTS = Array(CommandLine.arguments.dropFirst())\n" + code);
    return runZshCommand("swift " + quoted(file.string()), arguments, true);
}

std::string PythonStep::runScript(const std::string& code, const ScriptRun& arguments,
                                  const WorkflowServices& services) const {
    RunFolder folder;
    const auto file = written(folder, "script.py", "import sys\nOUTPUTS = sys.argv\nOUTPUTS.pop(0)\n" + code);
    const fs::path interpreter = services.resources() / "python3.11" / "python3.11";
    if (!isExecutable(interpreter))
        throw ModelError::generic(
            "Cannot load python interpreter from app bundle. Install Debian's python3.11 package (sudo apt "
            "install python3.11); the app runs it through the link " +
            interpreter.string() + ".");
    return runZshCommand(quoted(interpreter.string()) + " " + quoted(file.string()), arguments, true);
}

std::string ShellStep::runScript(const std::string& code, const ScriptRun& arguments,
                                 const WorkflowServices&) const {
    return runZshCommand(code, arguments, false);
}

std::string AppleScriptStep::runScript(const std::string& code, const ScriptRun& arguments,
                                       const WorkflowServices&) const {
    if (!isExecutable(osascript))
        throw ModelError::generic(
            "AppleScript is not available on this system: /usr/bin/osascript exists only on macOS. Use a "
            "Shell Script or Python Script step instead.");
    RunFolder folder;
    std::vector<std::string> argv{written(folder, "script.scpt", code).string(), arguments.input};
    argv.insert(argv.end(), arguments.outputs.begin(), arguments.outputs.end());
    return runProgram(osascript, argv, arguments);
}

}  // namespace tavrinox::playground
