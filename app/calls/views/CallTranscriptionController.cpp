#include "calls/views/CallTranscriptionController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "calls/CallDetailsModel.h"
#include "calls/CallExport.h"
#include "calls/CallTexts.h"
#include "calls/CallsTimeline.h"
#include "calls/views/CallSymbols.h"
#include "calls/views/CallTranscriptionView.h"
#include "common/EventExtensions.h"
#include "config/AppConfig.h"
#include "platform/session/DesktopServices.h"
#include "platform/x11/Keyboard.h"
#include "platform/x11/WindowDesktops.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"
#include "ui/Theme.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

CallTranscriptionController* theController = nullptr;

// The longest e-mail body handed over on a command line.
constexpr qsizetype emailBodyLimit = 64 * 1024;

// A call request through the recorder link; false without a link.
bool sendCallAction(void (RecorderCommunicator::*request)(const nlohmann::json&,
                                                          RecorderCommunicator::BoolCompletion),
                    const mnemix::Call& call, std::function<void(bool)> answer) {
    auto communicator = theXPCManager().recorderCommunicator();
    if (!communicator) return false;
    ((*communicator).*request)(nlohmann::json(call),
                               [answer = std::move(answer)](bool ok, const RequestError&) { answer(ok); });
    return true;
}

void fillDefaults(CallsWindowServices& s) {
    if (!s.callDetails) s.callDetails = &CallDetailsModel::shared();
    if (!s.updateCallTitle)
        s.updateCallTitle = [](const mnemix::Call& call, std::function<void(bool)> answer) {
            return sendCallAction(&RecorderCommunicator::updateCallTitle, call, std::move(answer));
        };
    if (!s.deleteCall)
        s.deleteCall = [](const mnemix::Call& call, std::function<void(bool)> answer) {
            return sendCallAction(&RecorderCommunicator::deleteCall, call, std::move(answer));
        };
    if (!s.timelineVisible) s.timelineVisible = [] { return callsTimeline().isVisible(); };
    if (!s.openTimeline) s.openTimeline = [](std::optional<mnemix::Date> at) { callsTimeline().open(at); };
    if (!s.toggleVideoCall) s.toggleVideoCall = [] { callsTimeline().toggleVideoCall(); };
    if (!s.watchTimeline)
        s.watchTimeline = [](QObject* context, std::function<void()> changed) {
            callsTimeline().watch(context, std::move(changed));
        };
    auto& host = s.extensions;
    const auto& platformHooks = callExtensionPlatform();
    if (!host.callFunctions) host.callFunctions = platformHooks.callFunctions;
    if (!host.hasFunctions) host.hasFunctions = platformHooks.hasFunctions;
    if (!host.publish) host.publish = platformHooks.publish;
    if (!s.openFolder)
        s.openFolder = [](const std::filesystem::path& folder) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
        };
    if (!s.revealFile)
        s.revealFile = [](const std::filesystem::path& file) {
            platform::desktop::revealInFileManager(file.string());
        };
    if (!s.chooseExportFolder) s.chooseExportFolder = chooseCallExportFolder;
    if (!s.sendEmail)
        s.sendEmail = [](const QString& subject, const QString& body,
                         const std::filesystem::path& attachment) {
            const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
            if (program.isEmpty()) return false;
            // Arguments, never a shell: the texts are the call's own.
            return QProcess::startDetached(
                program,
                {QStringLiteral("--subject"), subject, QStringLiteral("--body"), body.left(emailBodyLimit),
                 QStringLiteral("--attach"), QString::fromStdString(attachment.string())});
        };
    if (!s.optionKeyPressed) s.optionKeyPressed = [] { return mnemix::optionKeyPressed(); };
}

bool editingText(QWidget* window) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != window) return false;
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
           qobject_cast<QTextEdit*>(focus);
}

}  // namespace

CallTranscriptionPanel::CallTranscriptionPanel(std::function<bool()> shouldClose)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      shouldClose_(std::move(shouldClose)) {
    setObjectName("callTranscriptionPanel");
    // It comes to the front without taking the keyboard from the user.
    setAttribute(Qt::WA_ShowWithoutActivating);
    applyAppearance(this, Appearance::dark);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(30, 30, 32));
    setPalette(palette);
}

void CallTranscriptionPanel::closeEvent(QCloseEvent* event) {
    // The panel never closes itself; the controller decides what the close
    // button does.
    event->ignore();
    if (shouldClose_) shouldClose_();
}

void CallTranscriptionPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    platform::setOnAllDesktops(static_cast<std::uint32_t>(winId()));
}

CallTranscriptionController& CallTranscriptionController::shared() {
    if (!theController) theController = new CallTranscriptionController();
    return *theController;
}

CallTranscriptionController* CallTranscriptionController::existing() {
    return theController;
}

CallTranscriptionController::CallTranscriptionController(CallsWindowServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    fillDefaults(services_);
    model_ = std::make_unique<CallTranscriptionViewModel>(std::move(services_.model));
    window_ = new CallTranscriptionPanel([this] { return windowShouldClose(); });
    window_->setFixedSize(panelWidth, panelHeight);
    window_->setWindowTitle(callWindowTitle(std::nullopt));
    setTitleIcon(window_, QApplication::windowIcon());

    auto* column = new QVBoxLayout(window_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* toolbar = new QWidget(window_);
    toolbar->setObjectName("callsToolbar");
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(8, 6, 8, 6);
    row->addStretch(1);
    extensionButton_ = new QToolButton(toolbar);
    extensionButton_->setObjectName("Extension");
    extensionButton_->setAutoRaise(true);
    extensionButton_->setFocusPolicy(Qt::NoFocus);
    extensionButton_->setIcon(callSymbol(CallSymbol::extension, QColor(235, 235, 245), 14));
    extensionButton_->setIconSize(QSize(14, 14));
    connect(extensionButton_, &QToolButton::clicked, this, &CallTranscriptionController::extensionMode);
    // Without the call-details extension's window the button would only
    // hide the panel.
    extensionButton_->setVisible(services_.extensions.callDetailsExtensionAvailable);
    row->addWidget(extensionButton_);
    searchField_ = new MnemixSearchField(toolbar);
    searchField_->setObjectName("SearchBar");
    searchField_->setPlaceholderText(QStringLiteral("Search"));
    searchField_->setFixedWidth(180);
    searchField_->setStyleSheet(
        QStringLiteral("QLineEdit { background: rgba(255,255,255,20); border: 1px solid rgba(255,255,255,30);"
                       " border-radius: 6px; padding: 2px 6px; }"));
    // Not given the keyboard when the panel becomes active: Space plays
    // until the user clicks the field or presses Ctrl-F.
    searchField_->setFocusPolicy(Qt::ClickFocus);
    searchField_->setSendsWholeSearchString(false);
    searchField_->setDelegate(this);
    connect(searchField_, &MnemixSearchField::searchAction, this,
            [this](MnemixSearchField* field) { search(field->text()); });
    row->addWidget(searchField_);
    column->addWidget(toolbar);
    view_ = new CallTranscriptionView(*this, window_);
    column->addWidget(view_, 1);

    place();
    qApp->installEventFilter(this);
}

CallTranscriptionController::~CallTranscriptionController() {
    qApp->removeEventFilter(this);
    delete window_.data();
    if (theController == this) theController = nullptr;
}

void CallTranscriptionController::place() {
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect frame = screen->geometry();
    // Centred on its screen, then against the right edge of that screen
    // (its own origin counted, so a second screen keeps the panel).
    const int y = frame.y() + (frame.height() - panelHeight) / 2;
    const int x = frame.x() + frame.width() - panelWidth - screenMargin;
    window_->move(x, y);
}

void CallTranscriptionController::search(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == searchState_.text()) return;
    searchState_.setText(trimmed);
}

void CallTranscriptionController::searchFieldDidCancel(MnemixSearchField* field) {
    if (!searchState_.text().isEmpty()) searchState_.setText(QString());
    field->clear();
    // The field lets the keyboard go.
    field->clearFocus();
    if (window_) window_->setFocus(Qt::OtherFocusReason);
    searchState_.toggleSearchCancel();
}

void CallTranscriptionController::extensionMode() {
    if (model_->isPlaying()) model_->player().pause();
    window_->hide();
    CallDetailsModel& details = *services_.callDetails;
    details.setUi(CallDetailsModel::Extension{CallDetailsModel::callDetailsExtensionId});
    QMetaObject::invokeMethod(
        &details, [&details] { details.showCallDetails(); }, Qt::QueuedConnection);
}

bool CallTranscriptionController::windowShouldClose() {
    if (model_->isPlaying())
        model_->setCloseAlertPresented(true);
    else if (services_.toggleVideoCall)
        services_.toggleVideoCall();
    return false;
}

bool CallTranscriptionController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && window_ && window_->isActiveWindow()) {
        // Each key once: where it is delivered first, the widget that has
        // the keyboard (or the panel when none has).
        QWidget* focus = QApplication::focusWidget();
        QObject* target = focus && focus->window() == window_ ? focus : window_.data();
        if (watched == target && handleKeyDown(static_cast<QKeyEvent*>(event))) return true;
    }
    return QObject::eventFilter(watched, event);
}

bool CallTranscriptionController::handleKeyDown(QKeyEvent* event) {
    static platform::Keyboard keyboard;
    const std::uint32_t code = event->nativeScanCode();
    // By the key's place where the server says it; else by what it types.
    const auto is = [&](std::uint16_t macKey, Qt::Key key) {
        return code != 0 && keyboard.isConnected() ? keyboard.isMacKey(code, macKey) : event->key() == key;
    };
    const Qt::KeyboardModifiers flags =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier);
    const Qt::KeyboardModifiers arrowFlags = flags & ~Qt::KeypadModifier;
    const bool editing = editingText(window_);
    CallDetailsModel& details = *services_.callDetails;

    if (is(3, Qt::Key_F)) {
        if (flags != Qt::ControlModifier || !searchField_) return false;
        searchField_->setFocus(Qt::ShortcutFocusReason);
        searchField_->selectAll();
        return true;
    }
    if (is(49, Qt::Key_Space)) {
        if (flags != Qt::NoModifier || editing) return false;
        model_->togglePlayback();
        return true;
    }
    const bool back = is(123, Qt::Key_Left) || is(126, Qt::Key_Up);
    const bool forward = is(124, Qt::Key_Right) || is(125, Qt::Key_Down);
    if ((!back && !forward) || editing) return false;
    if (arrowFlags == Qt::NoModifier) {
        if (!model_->readyToPlay() || model_->phraseId() <= 0) return false;
        const auto* phrase = back ? previousPhrase(model_->phrases(), model_->phraseId())
                                  : nextPhrase(model_->phrases(), model_->phraseId());
        if (!phrase) return false;
        model_->seekTimeline(phrase->startTimestamp, back ? mnemix::FramePlayer::Positioning::leading
                                                          : mnemix::FramePlayer::Positioning::trailing);
        return true;
    }
    if (arrowFlags == Qt::ControlModifier) {
        const auto index = details.currentCallIdx();
        if (!index) return false;
        if (back && *index > 0) {
            details.previousCall();
            return true;
        }
        if (forward && *index < static_cast<int>(details.calls().size()) - 1) {
            details.nextCall();
            return true;
        }
    }
    return false;
}

}  // namespace tavrinox
