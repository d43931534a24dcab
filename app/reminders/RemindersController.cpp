#include "reminders/RemindersController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStandardPaths>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtGlobal>
#include <charconv>

#include "alerts/UserNotifications.h"
#include "browser/WebURLVisit.h"
#include "common/MainThread.h"
#include "common/NotificationCenter.h"
#include "common/PoolTask.h"
#include "config/AppConfig.h"
#include "db/FrameMeta.h"
#include "dock/DockModeManager.h"
#include "frames/AVImageGenerator.h"
#include "frames/FrameProvider.h"
#include "history/ActiveWindow.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "monitor/SystemMonitor.h"
#include "platform/x11/Displays.h"
#include "platform/x11/WindowChangeWatcher.h"
#include "platform/x11/WindowDesktops.h"
#include "platform/x11/WindowList.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"
#include "reminders/ReminderPrefill.h"
#include "reminders/ReminderSnoozes.h"
#include "reminders/ReminderTime.h"
#include "reminders/views/RemindersView.h"
#include "sql/DatabasePool.h"
#include "tags/CropData.h"
#include "tags/capture/WindowDetails.h"

namespace tavrinox {

using mnemix::Date;

namespace {

const std::string identifierPrefix = "reminder:";

// The window: closing it only hides it; Escape outside a text field too.
class RemindersWindow : public QWidget {
public:
    explicit RemindersWindow(std::function<void()> close) : close_(std::move(close)) {
        setObjectName(RemindersController::windowName);
        setWindowTitle(QStringLiteral("Reminders"));
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("#reminders-window { background: #1e1e1e; color: white; }"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        close_();
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Shift and the other modifiers pass; Caps Lock is no modifier here.
        const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
        auto* focus = QApplication::focusWidget();
        const bool editing = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
                             qobject_cast<QPlainTextEdit*>(focus);
        if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier && !editing) {
            close_();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> close_;
};

std::string pageAddress(const mnemix::WebURLVisit& visit) {
    auto pool = mnemix::SystemMonitor::shared().db();
    if (!pool) return visit.urlString();
    try {
        return pool->read([&](mnemix::sql::Database& db) { return visitAddress(db, visit); });
    } catch (const std::exception& error) {
        qWarning("reminder prefill: a page address cannot be read: %s", error.what());
        return visit.urlString();
    }
}

std::string defaultSnoozeFile() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(folder).filePath(QStringLiteral("reminder-snoozes.json")).toStdString();
}

}  // namespace

RemindersController& RemindersController::shared() {
    static auto* controller = new RemindersController();
    return *controller;
}

RemindersController::RemindersController(RemindersControllerServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    auto& s = services_;
    if (!s.recorder) s.recorder = [] { return theXPCManager().recorderCommunicator(); };
    if (!s.taggedMoments) s.taggedMoments = storedTaggedMoments;
    // The app's own store is readable once the activity database is open;
    // one given by the caller, always.
    if (!s.storeReady)
        s.storeReady = s.taggedMoment ? std::function<bool()>([] { return true; })
                                      : [] { return mnemix::SystemMonitor::shared().db() != nullptr; };
    if (!s.taggedMoment) s.taggedMoment = storedTaggedMoment;
    if (!s.now) s.now = [] { return Date::now(); };
    if (!s.timers) s.timers = mnemix::makeQtMainTimer;
    if (!s.developmentMode)
        s.developmentMode = [] { return AppConfig::shared().mode() == AppConfig::Mode::development; };
    if (!s.screens)
        s.screens = [] {
            std::vector<QRectF> frames;
            for (const auto& screen : platform::screens()) frames.push_back(screen.frame);
            return frames;
        };
    if (!s.mainScreenIndex)
        s.mainScreenIndex = []() -> std::optional<std::size_t> {
            const auto all = platform::screens();
            for (std::size_t i = 0; i < all.size(); ++i)
                if (all[i].isMain) return i;
            return std::nullopt;
        };
    if (s.snoozeFile.empty()) s.snoozeFile = defaultSnoozeFile();
    if (!s.setRedDot)
        s.setRedDot = [](bool shown) {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() != QLatin1String(OverlayViewController::windowObjectName)) continue;
                if (auto* dot = window->findChild<QWidget*>(QStringLiteral("redDotSign")))
                    dot->setVisible(shown);
            }
        };
    if (!s.otherAppWindow) {
        // Follows the focus from now on, so the window before ours is known.
        auto& focus = platform::OtherProcessFocus::shared();
        s.otherAppWindow = [&focus] { return focus.window(); };
    }
    if (!s.activateWindow) s.activateWindow = [](std::uint32_t id) { platform::requestActivation(id); };
    if (!s.frameImage)
        s.frameImage = [this](Date date, std::function<void(QImage)> done) {
            const auto data =
                provider().imageDataProvider(mnemix::cmTime(date), mnemix::MovFileResolution::high);
            if (!data) return done(QImage());
            data->data([done](AVFileImageDataProvider::Result result) {
                QImage image;
                if (auto* bytes = std::get_if<QByteArray>(&result)) image.loadFromData(*bytes, "PNG");
                done(image);
            });
        };
    if (!s.updateFrames)
        s.updateFrames = [this](std::function<void()> done) { provider().updateFrames(std::move(done)); };
    if (!s.makeContent)
        s.makeContent = [this](RemindersViewModel& model, QWidget* parent) -> QWidget* {
            RemindersViewHost host;
            host.close = [this] { close(); };
            host.updateFrames = [this] { services_.updateFrames({}); };
            host.onFramesChanged = [this](QObject* context, std::function<void()> changed) {
                connect(&provider(), &FrameProvider::lastDateChanged, context, [changed] { changed(); });
            };
            return new RemindersView(model, std::move(host), parent);
        };
    snoozes_ = std::make_unique<ReminderSnoozes>(
        s.snoozeFile, s.timers, [this] { return services_.now().timeIntervalSince1970(); },
        [this](const std::string& identifier) { return deliverSnoozed(identifier); });
    window_ = std::make_unique<RemindersWindow>([this] { close(); });
    window_->resize(windowSize);
    window_->installEventFilter(this);
}

bool RemindersController::eventFilter(QObject* watched, QEvent* event) {
    // Losing the focus while open: a hold without asking for the focus, so
    // the window stays in the taskbar where the user finds it again.
    if (watched == window_.get() && event->type() == QEvent::WindowDeactivate && window_->isVisible() &&
        !dockRetained_) {
        DockModeManager& dock = this->dock();
        dock.onRetainFinished = {};
        ++dock.retainCount;
        dock.update();
        if (dock.retainCount == 1) dock.activateApp = false;
        dockRetained_ = true;
    }
    return QObject::eventFilter(watched, event);
}

DockModeManager& RemindersController::dock() {
    // The app's own only when asked for: it needs the app's windows.
    return services_.dock ? *services_.dock : DockModeManager::shared();
}

void RemindersController::holdForUser(std::optional<std::uint32_t> cameFrom) {
    // The application the user came from gets the focus back at close.
    if (cameFrom) lastActiveApp_ = *cameFrom;
    if (!dockRetained_) {
        dock().retain();
        dockRetained_ = true;
    }
}

RemindersController::~RemindersController() = default;

void RemindersController::setDelivery(
    std::function<void(const UserNotificationContent&, RemindersControllerServices::PostFailed)> post,
    std::function<void(const std::string&)> withdraw) {
    services_.post = std::move(post);
    services_.withdraw = std::move(withdraw);
}

RemindersServices RemindersController::modelServices() {
    RemindersServices m;
    m.recorder = services_.recorder;
    m.taggedMoments = services_.taggedMoments;
    m.taggedMoment = services_.taggedMoment;
    m.now = services_.now;
    m.reschedule = [this](std::int64_t id, Date at, std::function<void(std::optional<std::string>)> done) {
        reschedule(id, at, std::move(done));
    };
    m.frameImage = [this](Date date, std::function<void(QImage)> done) { frameImage(date, std::move(done)); };
    return m;
}

void RemindersController::start() {
    if (timer_) return;
    timer_ = services_.timers([this] {
        timer_->start(checkInterval);
        timerTask();
    });
    timer_->start(checkInterval);
    // Once by hand, so the first check comes early; the minute schedule
    // stays as it is.
    firstTimer_ = services_.timers([this] { timerTask(); });
    firstTimer_->start(firstCheckDelay);
    snoozes_->load();
}

FrameProvider& RemindersController::provider() {
    if (!frameProvider_) frameProvider_ = std::make_unique<FrameProvider>();
    return *frameProvider_;
}

QWidget* RemindersController::window() const {
    return window_.get();
}

void RemindersController::present(RemindersViewModel* model, bool activate) {
    auto* layout = window_->layout();
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (model_) model_->deleteLater();
    model->setParent(window_.get());
    model_ = model;
    if (services_.makeContent) layout->addWidget(services_.makeContent(*model, window_.get()));
    window_->resize(windowSize);
    if (auto* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen())
        window_->move(screen->geometry().center() - QPoint(windowSize.width() / 2, windowSize.height() / 2));
    window_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    window_->show();
    // The X window the show ended with: Qt makes a new one for a window
    // whose keep-above state changed while it was up (a full-screen
    // timeline raises it), and the widget keeps the old id.
    platform::setOnAllDesktops(static_cast<std::uint32_t>(window_->windowHandle()->winId()));
    window_->raise();
    if (activate) window_->activateWindow();
}

void RemindersController::activateFor(RemindersViewModel* model) {
    if (!model || model != model_ || !window_->isVisible()) return;
    window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    window_->raise();
    window_->activateWindow();
}

void RemindersController::showReminders(bool listAll) {
    if (!services_.developmentMode()) return;
    auto* model = new RemindersViewModel(modelServices());
    if (listAll) {
        model->setSelectedAction(RemindersViewModel::Action::reminders);
        model->setShowAllReminders(false);
    }
    const auto screens = services_.screens();
    const auto main = services_.mainScreenIndex();
    const bool prefilling = main && *main < screens.size() && services_.recorder();
    const auto source = services_.otherAppWindow();
    if (prefilling) prefill(model, *main, screens, source);
    holdForUser(source);
    // Shown at once, but the focus stays with the source window until the
    // recorder has seen it.
    present(model, !prefilling);
    if (services_.updateFrames)
        services_.updateFrames([target = QPointer<RemindersViewModel>(model)] {
            if (target) target->loadSnapshotImage();
        });
}

void RemindersController::prefill(RemindersViewModel* model, std::size_t screenIndex,
                                  const std::vector<QRectF>& screens, std::optional<std::uint32_t> source,
                                  int attempt) {
    auto recorder = services_.recorder();
    if (!recorder) return activateFor(model);
    QPointer<RemindersViewModel> target = model;
    QPointer<RemindersController> self = this;
    recorder->grabFrameWithMeta(
        [self, target, screenIndex, screens, source, attempt, now = services_.now](
            std::optional<QImage> image, std::optional<mnemix::FrameMeta> meta, RequestError error) {
            if (error) qInfo("reminder prefill: no frame: %s", error->c_str());
            auto reminder = prefilledReminder(image, meta, screenIndex, screens, pageAddress, source);
            // A frame came but its window list has not caught up with the
            // window the user came from yet (the focused one is only the
            // last resort).
            const bool matched =
                reminder &&
                (!source || (reminder->window && reminder->window->number == std::int64_t(*source)));
            const bool again = !matched && image && meta && attempt < prefillAttempts;
            mnemix::runOnMain([self, target, reminder = std::move(reminder), now, again, screenIndex, screens,
                               source, attempt]() mutable {
                if (!self || !target) return;
                if (again) {
                    qInfo("reminder prefill: asking for frame %d of %d", attempt + 1, prefillAttempts);
                    return self->prefill(target, screenIndex, screens, source, attempt + 1);
                }
                if (reminder) {
                    reminder->remindAt = now().addingTimeInterval(86'400);
                    target->setReminder(std::move(*reminder));
                }
                self->activateFor(target);
            });
        },
        attempt == 1 ? 0.0 : 1.0);
}

void RemindersController::show(const Reminder& reminder) {
    auto* model = new RemindersViewModel(modelServices());
    model->edit(reminder);
    holdForUser(services_.otherAppWindow());
    present(model);
}

void RemindersController::close() {
    if (!window_->isVisible() && !model_) return;
    auto* layout = window_->layout();
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (model_) model_->deleteLater();
    model_ = nullptr;
    window_->hide();
    if (std::exchange(dockRetained_, false)) dock().release();
    if (auto other = std::exchange(lastActiveApp_, std::nullopt)) services_.activateWindow(*other);
}

std::string RemindersController::notificationIdentifier(std::int64_t momentID) {
    return identifierPrefix + std::to_string(momentID);
}

std::optional<std::int64_t> RemindersController::momentID(const std::string& identifier) {
    // Empty parts between colons do not count.
    const auto lastChar = identifier.find_last_not_of(':');
    if (lastChar == std::string::npos) return std::nullopt;
    const auto colon = identifier.rfind(':', lastChar);
    const std::size_t first = colon == std::string::npos ? 0 : colon + 1;
    const std::string last = identifier.substr(first, lastChar - first + 1);
    if (last.empty()) return std::nullopt;
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(last.data(), last.data() + last.size(), id);
    if (error != std::errc() || end != last.data() + last.size()) return std::nullopt;
    return id;
}

void RemindersController::openReminder(const std::string& identifier) {
    const auto id = momentID(identifier);
    if (!id) return;
    QPointer<RemindersController> self = this;
    mnemix::startInPool(*QThreadPool::globalInstance(),
                        [self, id = *id, read = modelServices().taggedMoment] {
                            auto moment = read ? read(id) : std::nullopt;
                            if (!moment) return;
                            auto reminder = Reminder::fromMoment(*moment);
                            mnemix::runOnMain([self, reminder] {
                                if (self) self->show(reminder);
                            });
                        });
}

void RemindersController::reschedule(std::int64_t momentID, Date remindAt,
                                     std::function<void(std::optional<std::string>)> done) {
    const auto finish = [done](std::optional<std::string> error) {
        mnemix::runOnMain([done, error] {
            if (done) done(error);
        });
    };
    auto moment = modelServices().taggedMoment(momentID);
    if (!moment) return finish(std::string("The reminder is no longer stored."));
    if (moment->data) (*moment->data)["remindAt"] = remindAtText(remindAt.timeIntervalSince1970());
    const std::string identifier = notificationIdentifier(momentID);
    snoozes_->remove(identifier);
    if (services_.withdraw) services_.withdraw(identifier);
    auto recorder = services_.recorder();
    if (!recorder) return finish(RemindersViewModel::notConnectedError);
    nlohmann::json json;
    to_json(json, *moment);
    QPointer<RemindersController> self = this;
    recorder->saveTaggedMoment(json, [self, finish](bool ok, RequestError error) {
        // Handed to main, never waited for: the answer may come on main.
        mnemix::runOnMain([self] {
            if (!self) return;
            mnemix::NotificationCenter::defaultCenter().post(mnemix::Notification{"newTaggedMoment", {}});
            emit self->newTaggedMoment();
        });
        if (error) return finish(*error);
        finish(ok ? std::nullopt : std::optional<std::string>("the recorder did not store the reminder"));
    });
}

void RemindersController::snooze(const std::string& identifier, double seconds) {
    snoozes_->add(identifier, seconds);
}

bool RemindersController::deliverSnoozed(const std::string& identifier) {
    const auto id = momentID(identifier);
    if (!id) return true;
    if (!services_.post || !services_.storeReady()) return false;
    auto moment = modelServices().taggedMoment(*id);
    if (!moment || moment->type != reminderMomentType) return true;
    post(*moment);
    return true;
}

void RemindersController::post(const mnemix::TaggedMoment& moment) {
    if (!services_.post || !moment.id) return;
    std::string title = "--";
    if (moment.data)
        if (auto found = moment.data->find("title"); found != moment.data->end()) title = found->second;
    services_.post(
        {notificationIdentifier(*moment.id), notificationIds::reminderCategoryId, "Reminder: " + title,
         "Click to open this task"},
        [](const std::string& error) { qWarning("Error delivering notification: %s", error.c_str()); });
}

void RemindersController::timerTask() {
    std::set<std::int64_t> pending;
    for (const auto& identifier : snoozes_->pending())
        if (identifier.rfind(identifierPrefix, 0) == 0)
            if (auto id = momentID(identifier)) pending.insert(*id);
    checkDueReminders(pending);
}

void RemindersController::checkDueReminders(const std::set<std::int64_t>& pending) {
    QPointer<RemindersController> self = this;
    mnemix::startInPool(*QThreadPool::globalInstance(), [self, pending, read = modelServices().taggedMoments,
                                                         now = services_.now().timeIntervalSince1970()] {
        const double today = startOfLocalDay(now);
        std::vector<mnemix::TaggedMoment> due;
        for (auto& moment : read()) {
            if (moment.type != reminderMomentType) continue;
            const auto at = momentRemindAt(moment);
            if (at && at->timeIntervalSince1970() < now) due.push_back(std::move(moment));
        }
        mnemix::runOnMain([self, pending, due = std::move(due), today, now] {
            if (!self) return;
            const bool redDot = !due.empty() && self->services_.developmentMode();
            if (self->services_.setRedDot) self->services_.setRedDot(redDot);
            std::vector<std::int64_t> posted;
            for (const auto& moment : due) {
                const double at = momentRemindAt(moment)->timeIntervalSince1970();
                if (startOfLocalDay(at) != today || at > now) continue;
                if (!moment.id || pending.count(*moment.id)) continue;
                self->post(moment);
                posted.push_back(*moment.id);
            }
            emit self->checked(posted, redDot);
        });
    });
}

void RemindersController::frameImage(Date date, std::function<void(QImage)> done) {
    if (!services_.frameImage) return done(QImage());
    services_.frameImage(date, std::move(done));
}

}  // namespace tavrinox
