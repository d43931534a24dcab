#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <string>

#include "tour/TutorialHint.h"

namespace tavrinox {

struct IntroServices {
    // The video host's privacy-enhanced embed address (the video id follows)
    // and its player script; default the settings.
    QUrl embedAddress;
    QUrl playerAPIAddress;
    // `intro.plist`; default the one among the app's resources.
    QString descriptionPath;
    // Usage events; default the shared analytics client.
    std::function<void(const std::string& name)> track;
    // The taskbar hold of the open window; default DockModeManager.
    std::function<void()> retainDock;
    std::function<void()> releaseDock;
    // The hint shown after closing.
    TutorialHintServices hint;
};

// The services with each empty member but the description the app's own.
IntroServices withAppIntroServices(IntroServices services);

// The closed window's taskbar hold ends: at once, or with the hint when one
// is shown (on the next turn of the event loop).
void endIntroHold(const IntroServices& services, bool showHint);

}  // namespace tavrinox
