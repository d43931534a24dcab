#include "extensions/WebEngineModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <filesystem>
#include <string>

#include "alerts/ModalAlert.h"
#include "common/Log.h"

namespace tavrinox {

namespace {

WebEngineModule* provided = nullptr;

// The folder of the library this code is in: the module is built and
// installed beside it.
std::filesystem::path appLibraryFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&webEngineModule), &info) || !info.dli_fname) return {};
    std::error_code ec;
    const auto file = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname).parent_path() : file.parent_path();
}

// Loads the module; its static initialiser provides it. Empty, or what went wrong.
std::string loadModule() {
    const auto path = appLibraryFolder() / webEngineModuleFile;
    // Never closed: its windows and the web engine live until the app ends.
    if (!dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        const char* error = dlerror();
        return error ? error : path.string() + ": cannot be loaded";
    }
    if (!provided) return path.string() + " provides no web engine windows";
    return {};
}

}  // namespace

void provideWebEngineModule(WebEngineModule& module) {
    provided = &module;
}

WebEngineModule* webEngineModule() {
    static bool tried = false;
    if (provided || tried) return provided;
    tried = true;
    // The engine ends the whole process when it runs as root with its
    // sandbox on. The variable that turns it off is there only while the
    // engine starts (its processes keep it), so the recorder, the scripts
    // and the other programs the app starts never inherit it.
    static constexpr char sandboxOff[] = "QTWEBENGINE_DISABLE_SANDBOX";
    const bool setHere = ::geteuid() == 0 && !qEnvironmentVariableIsSet(sandboxOff);
    if (setHere) qputenv(sandboxOff, "1");
    const std::string error = loadModule();
    if (error.empty()) provided->startEngine();
    if (setHere) qunsetenv(sandboxOff);
    if (error.empty()) {
        qCInfo(mnemix::OSLog::lifecycle(), "web engine module loaded");
        return provided;
    }
    qCCritical(mnemix::OSLog::lifecycle(),
               "The web engine module did not load (%s): extension windows and the "
               "intro video cannot open",
               error.c_str());
    showAlert(
        "Pilvar could not load its web engine, so extension windows and the intro video cannot open. "
        "Reinstalling Pilvar may help.\n\n" +
            error,
        {"OK"});
    return nullptr;
}

}  // namespace tavrinox
