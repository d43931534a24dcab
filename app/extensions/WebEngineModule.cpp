#include "extensions/WebEngineModule.h"

#include <QCoreApplication>

#include "extensions/WebWindowsProcess.h"

namespace tavrinox {

namespace {

WebEngineModule* provided = nullptr;

}  // namespace

void provideWebEngineModule(WebEngineModule& module) {
    provided = &module;
}

WebEngineModule* webEngineModule() {
    if (provided) return provided;
    // Ends its process as the app ends.
    static auto* process = new extensions::WebWindowsProcess();
    static const bool owned = [] {
        process->setParent(QCoreApplication::instance());
        return true;
    }();
    (void)owned;
    return process;
}

}  // namespace tavrinox
