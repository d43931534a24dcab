#pragma once

#include <QObject>

#include "extensions/windows/ExtensionWindowHost.h"
#include "tour/intro/IntroServices.h"

namespace tavrinox {

namespace extensions {
class ExtensionManager;
}

// What the web engine module (libTavrinoxWebEngine.so) gives the app: the
// windows that show web pages. Linking the web engine costs the app tens of
// MB from its start, so it comes with the first such window.
class WebEngineModule {
public:
    virtual ~WebEngineModule() = default;
    // Owned by `parent`.
    virtual extensions::ExtensionWindowHost* makeExtensionWindows(
        extensions::ExtensionManager& manager, extensions::ExtensionWindowServices services,
        QObject* parent) = 0;
    // Opens the intro window, or brings the open one forward.
    virtual void showIntro(bool showHintOnClose, IntroServices services) = 0;
    // Starts the engine (its first profile): its settings, the sandbox's
    // too, are read from the environment now and never again.
    virtual void startEngine() = 0;
};

// The module's own code calls this as it is loaded (or as a test program
// that links that code in starts).
void provideWebEngineModule(WebEngineModule& module);

// The module, loaded from beside the app's library on first use and its
// engine started. None when it cannot be loaded: that is logged and an
// alert says so, once. Run as root, the engine starts without its sandbox
// (it would end the app otherwise); no other child of the app gets that
// setting. Main thread only.
WebEngineModule* webEngineModule();

// The module's file name.
inline constexpr const char* webEngineModuleFile = "libTavrinoxWebEngine.so";

}  // namespace tavrinox
