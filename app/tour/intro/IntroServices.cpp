#include "tour/intro/IntroServices.h"

#include <QCoreApplication>
#include <QTimer>

#include "analytics/AnalyticsManager.h"
#include "config/AppConfig.h"
#include "dock/DockModeManager.h"

namespace tavrinox {

IntroServices withAppIntroServices(IntroServices s) {
    auto& config = AppConfig::shared();
    if (s.embedAddress.isEmpty()) s.embedAddress = QUrl(QString::fromStdString(config.introEmbedAddress()));
    if (s.playerAPIAddress.isEmpty())
        s.playerAPIAddress = QUrl(QString::fromStdString(config.introPlayerAPIAddress()));
    if (!s.track)
        s.track = [](const std::string& name) { AnalyticsManager::shared().analytics().track(name); };
    if (!s.retainDock) s.retainDock = [] { DockModeManager::shared().retain(); };
    if (!s.releaseDock) s.releaseDock = [] { DockModeManager::shared().release(); };
    return s;
}

void endIntroHold(const IntroServices& services, bool showHint) {
    if (!showHint) {
        if (services.releaseDock) services.releaseDock();
        return;
    }
    TutorialHintServices hint = services.hint;
    // The taskbar hold stays until the hint ends.
    if (!hint.releaseDock) hint.releaseDock = services.releaseDock;
    QTimer::singleShot(0, qApp, [hint] { HintStepHandler::show(hint); });
}

}  // namespace tavrinox
