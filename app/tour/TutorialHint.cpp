#include "tour/TutorialHint.h"

#include <QGuiApplication>
#include <QScreen>
#include <QUrlQuery>

#include "dock/DockModeManager.h"
#include "ui/Buttons.h"

namespace tavrinox {

namespace {

std::unique_ptr<HintStepHandler>& currentHandler() {
    static std::unique_ptr<HintStepHandler> handler;
    return handler;
}

}  // namespace

// --- TutorialHintStep ---

TutorialHintStep::TutorialHintStep(StatusItemGeometry statusItem) : statusItem_(std::move(statusItem)) {}

QPoint TutorialHintStep::hintPoint(const QRect& statusItem, const QRect& screen, int popoverWidth) {
    if (!statusItem.isEmpty())
        return QPoint(statusItem.x() + statusItem.width() + 8, statusItem.y() + statusItem.height());
    // The popover centred on the point stays on the screen.
    return QPoint(screen.x() + screen.width() - 8 - popoverWidth / 2, screen.y());
}

void TutorialHintStep::show(int step, int count) {
    TourStep::show(step, count);
    auto* controller = stepController();
    controller->hintLabel->setText("Review Tutorial");
    controller->descriptionLabel->setText("You can always get back to the tutorial in the menu here");
    controller->actionBtn->setText("Close");
    controller->stepLabelBack->hide();
    controller->skipBtn->hide();
    auto* popup = makePopup(popupLevel, false, false);
    popup->raise();
    popupWindow = popup;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect item = statusItem_ ? statusItem_() : QRect();
    placePopover(hintPoint(item, screen->geometry(), controller->size().width()), true, true,
                 StepTourViewController::Anchor::topCenter);
}

void TutorialHintStep::finish(bool) {
    if (popupWindow) popupWindow->close();
}

// --- HintStepHandler ---

HintStepHandler::HintStepHandler(TutorialHintServices services)
    : services_(std::move(services)), hintStep_(services_.statusItem) {
    hintStep_.delegate = this;
}

HintStepHandler::~HintStepHandler() {
    hintStep_.end(false);
}

HintStepHandler* HintStepHandler::current() {
    return currentHandler().get();
}

void HintStepHandler::show(TutorialHintServices services) {
    // A hint still up ends as by its timer: its hold goes first.
    if (HintStepHandler* open = current()) open->timedOut();
    auto& handler = currentHandler();
    handler = std::make_unique<HintStepHandler>(std::move(services));
    HintStepHandler* shown = handler.get();
    const auto timers =
        shown->services_.timers ? shown->services_.timers : mnemix::MainTimerFactory(mnemix::makeQtMainTimer);
    shown->timer_ = timers([shown] {
        if (currentHandler().get() == shown) shown->timedOut();
    });
    shown->hintStep_.show(1, 1);
    shown->timer_->start(lifetime);
}

void HintStepHandler::stepDidFinish(TourStep&) {
    hintStep_.end(false);
    release();
}

void HintStepHandler::timedOut() {
    // Ending the step closes its popup.
    hintStep_.end(false);
    release();
}

// Ends the hold once and drops the handler (later than the call that got
// here, which may run inside it).
void HintStepHandler::release() {
    auto& handler = currentHandler();
    if (handler.get() != this) return;
    if (services_.releaseDock)
        services_.releaseDock();
    else
        DockModeManager::shared().release();
    HintStepHandler* gone = handler.release();
    QMetaObject::invokeMethod(
        qApp, [gone] { delete gone; }, Qt::QueuedConnection);
}

// --- Links ---

bool continueUserActivity(const UserActivity& activity, const QString& productHost,
                          const std::function<void(const QUrl&)>& openBrowser) {
    if (activity.activityType != UserActivity::browsingWeb || activity.webpageURL.isEmpty() ||
        !activity.webpageURL.isValid())
        return false;
    qInfo("Got universal link: %s", qPrintable(activity.webpageURL.toString()));
    if (activity.webpageURL.path() != QLatin1String("/tutorial")) {
        qInfo("Universal link path not supported");
        return false;
    }
    qInfo("Launching tutorial");
    if (openBrowser) {
        QUrl page;
        page.setScheme("https");
        page.setHost(productHost);
        page.setPath("/getstarted");
        openBrowser(page);
    }
    return true;
}

std::optional<UserActivity> activityForAddress(const QString& address) {
    static const QString prefix = QStringLiteral("pilvar://link?");
    if (!address.startsWith(prefix)) return std::nullopt;
    const QUrl link(QUrlQuery(address.mid(prefix.size())).queryItemValue("url", QUrl::FullyDecoded));
    const bool web = link.scheme() == "https" || link.scheme() == "http";
    return UserActivity{web ? UserActivity::browsingWeb : QStringLiteral("pilvar.link"), link};
}

}  // namespace tavrinox
