#pragma once

#include <QObject>

#include "extensions/windows/ExtensionWindowHost.h"
#include "tour/intro/IntroServices.h"

namespace tavrinox {

// What shows web pages: the extension windows and the intro. The app runs
// them in a process of its own (`TavrinoxWebWindows`, with the web engine),
// started with the first such window and ended a while after the last one
// closed: the engine keeps tens of MB in the process that started it, and
// its helper processes, until that process ends. That process, and test
// programs, link the windows' code in and provide it as they start.
class WebEngineModule {
public:
    virtual ~WebEngineModule() = default;
    // Owned by `parent`.
    virtual extensions::ExtensionWindowHost* makeExtensionWindows(
        extensions::ExtensionWindowOwners& owners, extensions::ExtensionWindowServices services,
        QObject* parent) = 0;
    // Opens the intro window, or brings the open one forward.
    virtual void showIntro(bool showHintOnClose, IntroServices services) = 0;
};

// The windows' own code calls this as it starts (the windows' process, a
// test program that links that code in).
void provideWebEngineModule(WebEngineModule& module);

// The code linked in, or else the windows' process. Main thread only.
WebEngineModule* webEngineModule();

}  // namespace tavrinox
