#include "OnboardingController.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QProcess>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrlQuery>
#include <cmath>
#include <cstdlib>

#include "BrowsersStep.h"
#include "OnboardingPages.h"
#include "PageControl.h"
#include "account/Analytics.h"
#include "account/MnemixSession.h"
#include "account/User.h"
#include "alerts/ModalAlert.h"
#include "analytics/AnalyticsManager.h"
#include "browserlink/BrowserExtensionInstallChecker.h"
#include "common/DateFormatting.h"
#include "config/AppConfig.h"
#include "dock/DockModeManager.h"
#include "monitor/Permissions.h"
#include "platform/UserDefaults.h"
#include "platform/x11/WindowList.h"
#include "recorderlink/RecorderStatus.h"
#include "settings/SettingsController.h"
#include "ui/Buttons.h"
#include "ui/Theme.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

constexpr int windowWidth = 900;
constexpr int windowHeight = 600;
constexpr double pageSlide = 0.35;
QPointer<OnboardingController> currentController;

using KnobStatus = OnboardingActionKnob::Status;

QGraphicsOpacityEffect* opacityOf(QWidget* view) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        effect->setOpacity(1.0);
        view->setGraphicsEffect(effect);
    }
    return effect;
}

// Fades `out` to 0 and `in` to 1 together; `done` runs when both ended.
void crossFade(QWidget* out, QWidget* in, double seconds, std::function<void()> done) {
    if (seconds <= 0) {
        if (out) opacityOf(out)->setOpacity(0);
        if (in) opacityOf(in)->setOpacity(1);
        if (done) done();
        return;
    }
    auto* group = new QParallelAnimationGroup(in ? static_cast<QObject*>(in) : out);
    for (auto [view, to] : {std::pair{out, 0.0}, std::pair{in, 1.0}}) {
        if (!view) continue;
        auto* animation = new QPropertyAnimation(opacityOf(view), "opacity", group);
        animation->setDuration(static_cast<int>(seconds * 1000));
        animation->setEndValue(to);
        group->addAnimation(animation);
    }
    QObject::connect(group, &QAbstractAnimation::finished, group, [done] {
        if (done) done();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

std::string nowText() {
    return mnemix::isoDateString(mnemix::Date::now());
}

RoundedButton* makeButton(const QString& title, const QString& identifier, std::optional<QColor> fill,
                          QWidget* parent) {
    auto* button = new RoundedButton(parent);
    button->setText(title);
    button->setObjectName(identifier);
    button->setAccessibleName(identifier);
    button->setBgColor(fill);
    button->setFont(systemFont(15, QFont::Medium));
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText,
                     fill && fill->lightnessF() < 0.9 ? QColor(Qt::white) : onboardingTextColor());
    button->setPalette(palette);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

std::optional<QUrl> welcomePageAddress(const std::string& welcomeURL, const std::string& email) {
    QString prepared = QString::fromStdString(email).toLower().trimmed();
    prepared.replace("+", "%2B");
    QUrl url(QString::fromStdString(welcomeURL), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    QUrlQuery query;
    query.addQueryItem("email", prepared);
    url.setQuery(query);
    return url;
}

// --- Opening ---

namespace {

void openExtensionSettings() {
    SettingsController::shared().show(SettingsGroup::ID::permissionsExtensions);
}

}  // namespace

void showBrowserExtensionsView(bool extensionsWarning, OnboardingServices services) {
    if (!extensionsWarning) {
        (services.openExtensionSettings ? services.openExtensionSettings : openExtensionSettings)();
        return;
    }
    OnboardingController::showBrowserExtensionsWindow([] { qInfo("Browser extensions setup completed"); },
                                                      std::move(services));
}

OnboardingController* OnboardingController::open(OnboardingController* controller) {
    if (currentController) {
        // The earlier window goes without its questions.
        currentController->closingNow_ = true;
        currentController->close();
        currentController->handOverWhenReplaced();
        currentController->deleteLater();
    }
    refreshAccessibilityChildren(controller);
    // Placed by the app: a window manager may put a new window in a corner.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        controller->move(screen->availableGeometry().center() - controller->rect().center());
    controller->QWidget::show();
    controller->raise();
    controller->activateWindow();
    if (controller->services_.dockRetain) controller->services_.dockRetain();
    currentController = controller;
    return controller;
}

OnboardingController* OnboardingController::show(int startIndex, std::function<void()> completion,
                                                 OnboardingServices services) {
    auto* controller =
        open(new OnboardingController(startIndex, std::move(completion), std::move(services), false));
    controller->config_.setIsOnboardingStarted(true);
    // Begun from its first page; a set-up resumed later is not a new one.
    if (startIndex == 0)
        controller->services_.analytics->track(
            std::string(mnemix::rawValue(mnemix::LogEvent::onboardingStarted)));
    controller->registerForTextRecognition();
    return controller;
}

OnboardingController* OnboardingController::showBrowserExtensionsWindow(std::function<void()> completion,
                                                                        OnboardingServices services) {
    return open(new OnboardingController(0, std::move(completion), std::move(services), true));
}

OnboardingController* OnboardingController::current() {
    return currentController.data();
}

OnboardingController::OnboardingController(int startIndex, std::function<void()> completion,
                                           OnboardingServices services, bool browserExtensionsOnly)
    : QWidget(nullptr, Qt::Window),
      services_(std::move(services)),
      config_(services_.config ? *services_.config : AppConfig::shared()),
      defaults_(services_.defaults ? *services_.defaults : platform::UserDefaults::standard()),
      currentIndex_(startIndex),
      completionBlock_(std::move(completion)),
      isBrowserExtensionsOnly_(browserExtensionsOnly) {
    if (!services_.analytics) services_.analytics = &AnalyticsManager::shared().analytics();
    if (!services_.recorderStatus) services_.recorderStatus = &RecorderStatus::shared();
    if (!services_.setUserTrait)
        services_.setUserTrait = [](const std::string& name, const nlohmann::json& value) {
            AnalyticsManager::shared().setUserTrait(name, value);
        };
    if (!services_.signedInUser) services_.signedInUser = [] { return mnemix::MnemixSession::shared().user; };
    if (!services_.permissions) services_.permissions = mnemix::Permissions::backend();
    if (!services_.timers) services_.timers = mnemix::makeQtMainTimer;
    if (!services_.runModalAlert) services_.runModalAlert = runModalAlert;
    if (!services_.openURL)
        services_.openURL = [](const QString& address) { QDesktopServices::openUrl(address); };
    if (!services_.environment)
        services_.environment = [](const std::string& name) -> std::optional<std::string> {
            const char* value = std::getenv(name.c_str());
            if (!value) return std::nullopt;
            return std::string(value);
        };
    // In front of the desktop's settings the user just left: asked as a
    // pager asks, which the window manager grants over another program.
    if (!services_.activateApp)
        services_.activateApp = [this] { platform::requestActivation(static_cast<std::uint32_t>(winId())); };
    if (!services_.dockRetain) services_.dockRetain = [] { DockModeManager::shared().retain(); };
    if (!services_.dockRelease) services_.dockRelease = [] { DockModeManager::shared().release(); };
    if (!services_.extensionChecker) services_.extensionChecker = &BrowserExtensionInstallChecker::shared();
    if (!services_.applicationFolders)
        services_.applicationFolders = platform::DesktopFileIndex::xdgApplicationFolders()
                                       << "/var/lib/flatpak/exports/share/applications";
    if (!services_.launch)
        services_.launch = [](const QStringList& command) {
            if (!command.isEmpty()) QProcess::startDetached(command.front(), command.mid(1));
        };
    if (!services_.openExtensionSettings) services_.openExtensionSettings = openExtensionSettings;
    permissionMonitor_ = std::make_unique<mnemix::PermissionStateMonitor>(services_.permissions);

    const QString identifier = browserExtensionsOnly ? "browser-extensions-window" : "onboard-window";
    setObjectName(identifier);
    setAccessibleName(identifier);
    setWindowTitle("Pilvar Setup");
    setFixedSize(windowWidth, windowHeight);
    setAttribute(Qt::WA_QuitOnClose, false);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, onboardingBackground());
    setPalette(palette);

    backGlow_ = new QLabel(this);
    backGlow_->setGeometry(rect());
    logoImage_ = onboardingLabel("Pilvar", poppins(20, true), this, 1);
    logoImage_->setGeometry(32, 22, 120, 32);
    contentHolderScrollView_ = new QScrollArea(this);
    contentHolderScrollView_->setFrameShape(QFrame::NoFrame);
    contentHolderScrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentHolderScrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentHolderScrollView_->setGeometry(0, 64, windowWidth, 420);
    contentHolderScrollView_->viewport()->setAutoFillBackground(false);
    contentHolderScrollView_->setStyleSheet("QScrollArea { background: transparent; }");

    startActionBtn_ = new OnboardingActionKnob(this);
    startActionBtn_->setIdentifier("onboard-action-button");
    backBtn_ = makeButton("Back", "onboard-back-button", std::nullopt, this);
    backBtn_->setGeometry(32, windowHeight - 40 - 40, 110, 40);
    nextActionBtn_ = makeButton("Next", "onboard-next-button", onboardingLinkBlue(), this);
    nextActionBtn_->setGeometry(windowWidth - 32 - 120, windowHeight - 40 - 40, 120, 40);
    skipButton_ = makeButton("Skip", "onboard-skip-button", onboardingBackground(), this);
    skipButton_->setGeometry(windowWidth - 32 - 120 - 16 - 110, windowHeight - 40 - 40, 110, 40);
    pagesControl_ = new PageControl(this);
    pagesControl_->setObjectName("onboard-pages");
    pagesControl_->setGeometry((windowWidth - 240) / 2, 496, 240, 14);
    pagesControl_->circleSelectedColor = QColor::fromRgbF(0.486f, 0.969f, 0.62f);
    pagesControl_->updateKnobStyle();
    pagesControl_->circleBackgroundColor = QColor::fromRgbF(0.769f, 0.769f, 0.769f);
    pagesControl_->updateKnobStyle();
    pagesControl_->viewBorderWidth = 0;
    pagesControl_->updateViewStyle();
    additionalMessage_ = onboardingLabel("", systemFont(14), this, 0);
    additionalMessage_->setObjectName("onboard-message");
    additionalMessage_->setGeometry(0, windowHeight - 40 - 40 - 34, windowWidth, 26);
    backBtn_->hide();
    connect(backBtn_, &QAbstractButton::clicked, this, [this] { backAction(); });
    connect(nextActionBtn_, &QAbstractButton::clicked, this, [this] { nextAction(); });
    connect(skipButton_, &QAbstractButton::clicked, this, [this] { skipAction(); });
    startActionBtn_->setCurrentStatus(KnobStatus::active);
    connect(startActionBtn_, &OnboardingActionKnob::actionKnobClicked, this,
            [this] { startActionClicked(); });

    if (isBrowserExtensionsOnly_) {
        buildBrowsersPage();
        return;
    }
    buildSequence();
    layOutContent();
    pagesControl_->numberOfPages = static_cast<int>(items_.size()) - 1;
    pagesControl_->setupKnobs();
    pagesControl_->setSelectedPage(0);
    if (currentIndex_ < 0 || currentIndex_ >= static_cast<int>(items_.size())) currentIndex_ = 0;
    if (currentIndex_ != 0) {
        showStep(currentIndex_, 0);
    } else {
        currentStepModel_ = items_.front();
        showWelcome();
    }
    for (QWidget* w : {static_cast<QWidget*>(startActionBtn_), static_cast<QWidget*>(additionalMessage_)})
        w->raise();
    logoImage_->raise();
}

OnboardingController::~OnboardingController() {
    endBrowserWatch();
    QObject::disconnect(permissionSubscriber_);
    QObject::disconnect(recorderSubscriber_);
}

OnboardingController::Step OnboardingController::makeStep(QWidget* view) {
    applyTitleFontRule(view);
    auto step = std::make_shared<StepModel>();
    step->view = view;
    return step;
}

void OnboardingController::buildSequence() {
    documentView_ = new QWidget;
    documentView_->setAutoFillBackground(false);
    items_.push_back(makeStep(new OnboardingIntroStep(documentView_)));
    items_.back()->jumpOnNext = items_.back()->isNextVisible = items_.back()->isDotsVisible = true;
    items_.back()->backGlowImageName = "onboarding_glow1";
    for (QWidget* view :
         {static_cast<QWidget*>(new OnboardingReviewsStep(documentView_)),
          static_cast<QWidget*>(new OnboardingPrivacyStep(services_.openURL, documentView_))}) {
        auto step = makeStep(view);
        step->jumpOnNext = step->isBackVisible = step->isNextVisible = step->isDotsVisible = true;
        items_.push_back(step);
    }
    QString downloadEmail;
    if (auto email = defaults_.stringValue("t52DownloadEmail"))
        downloadEmail = QString::fromStdString(*email);
    auto* signUpForm = new OnboardingCreateAccountStep(downloadEmail, services_.openURL, documentView_);
    signUpForm->delegate = this;
    createAccountStep_ = makeStep(signUpForm);
    createAccountStep_->jumpOnNext = createAccountStep_->isBackVisible = createAccountStep_->isDotsVisible =
        true;
    items_.push_back(createAccountStep_);
    auto permissions = makeStep(new OnboardingPermissionsStep(documentView_));
    permissions->jumpOnNext = permissions->isNextVisible = permissions->isDotsVisible = true;
    items_.push_back(permissions);
    const bool noDemos = config_.disableOnboardingDemos();
    accessibilityStep_ = makeStep(new OnboardingAccessibilityStep(noDemos, documentView_));
    recordScreenStep_ = makeStep(new OnboardingScreenrecordStep(noDemos, documentView_));
    // The knobs say what they do here: no settings page grants either.
    accessibilityStep_->actionTitle = "Turn On Accessibility";
    recordScreenStep_->actionTitle = "Check Screen Recording";
    for (const Step& step : {accessibilityStep_, recordScreenStep_}) {
        step->isStartVisible = true;
        step->alternateActionTitle = "Waiting for permissions...";
        step->additionalMessage = "Great! Permissions are set up! 🎉";
        items_.push_back(step);
    }
    recordScreenStep_->allowSkip = true;
    recordScreenStep_->skipDelay = 5.0;
    auto closing = makeStep(new AllSetUpView(config_.switchShortcut(), this));
    // The knob shows on this page, so it needs the words the other form of
    // the page gives it.
    closing->actionTitle = " Start tutorial \u00BB ";
    closing->jumpOnNext = closing->isNextVisible = closing->isDotsVisible = closing->isStartVisible = true;
    closing->fullSizeView = true;
    items_.push_back(closing);

    auto* loginForm = new LoginStep(documentView_);
    loginForm->delegate = this;
    loginStep_ = makeStep(loginForm);
    loginStep_->actionTitle = "";
    loginStep_->jumpOnNext = loginStep_->isBackVisible = loginStep_->isDotsVisible = true;
    loginForm->hide();
    auto* resetForm = new ForgetPasswordStep(documentView_);
    resetForm->delegate = this;
    resetPasswordStep_ = makeStep(resetForm);
    resetPasswordStep_->actionTitle = "";
    resetPasswordStep_->jumpOnNext = true;
    resetForm->hide();
}

void OnboardingController::layOutContent() {
    const int w = contentHolderScrollView_->width();
    const int h = contentHolderScrollView_->height();
    documentView_->resize(static_cast<int>(items_.size()) * w, h);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        QWidget* view = items_[i]->view;
        if (items_[i]->fullSizeView) {
            view->hide();
            view->setGeometry(rect());
            view->stackUnder(logoImage_);
        } else {
            view->setGeometry(static_cast<int>(i) * w, 0, w, h);
        }
    }
    contentHolderScrollView_->setWidget(documentView_);
    documentView_->setAutoFillBackground(false);
}

// --- Chrome and paging ---

void OnboardingController::applyStep(const Step& step) {
    startActionBtn_->setTitle(step->actionTitle);
    startActionBtn_->setIsLink(step->actionLink);
    additionalMessage_->setText(step->additionalMessage);
    backBtn_->setHidden(!step->isBackVisible);
    nextActionBtn_->setHidden(!step->isNextVisible);
    skipButton_->setHidden(!step->isSkipVisible);
    pagesControl_->setHidden(!step->isDotsVisible);
    startActionBtn_->setHidden(!step->isStartVisible);
    additionalMessage_->setHidden(!step->isAdditionalMessageVisible);
    backGlow_->setObjectName(step->backGlowImageName.value_or(QString()));
    if (step->fullSizeView && step->view) {
        step->view->show();
        step->view->raise();
        logoImage_->raise();
    }
    if (step->allowSkip && !step->isSkipVisible && step->skipDelay) {
        std::weak_ptr<StepModel> weak = step;
        after(*step->skipDelay, [this, weak] {
            const auto model = weak.lock();
            if (!model || model != currentStepModel_ || model->isSkipVisible || model->isNextVisible) return;
            model->isSkipVisible = true;
            model->isNextVisible = false;
            applyStep(model);
        });
    }
    const double measured = QFontMetricsF(systemFont(16, QFont::Bold)).horizontalAdvance(step->actionTitle);
    const int width = std::max(166, static_cast<int>(std::ceil(measured)) + 30);
    startActionBtn_->setGeometry((windowWidth - width) / 2, windowHeight - 40 - 40, width, 40);
    startActionBtn_->raise();
    for (QWidget* w : {static_cast<QWidget*>(backBtn_), static_cast<QWidget*>(nextActionBtn_),
                       static_cast<QWidget*>(skipButton_), static_cast<QWidget*>(pagesControl_),
                       static_cast<QWidget*>(additionalMessage_)})
        w->raise();
    refreshAccessibilityChildren(this);
}

void OnboardingController::showStep(int index, double duration) {
    currentIndex_ = index;
    currentStepModel_ = items_[index];
    const int x = contentHolderScrollView_->width() * index;
    QScrollBar* bar = contentHolderScrollView_->horizontalScrollBar();
    if (duration <= 0) {
        bar->setValue(x);
    } else {
        auto* slide = new QPropertyAnimation(bar, "value", this);
        slide->setDuration(static_cast<int>(duration * 1000));
        slide->setEndValue(x);
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    pagesControl_->setSelectedPage(index);
    applyStep(currentStepModel_);
}

void OnboardingController::showOverlay(const Step& from, const Step& to, bool animated,
                                       std::function<void()> completion) {
    QWidget* old = from->view;
    QWidget* view = to->view;
    view->setParent(documentView_);
    view->setGeometry(old->geometry());
    opacityOf(view)->setOpacity(animated ? 0 : 1);
    view->show();
    view->raise();
    refreshAccessibilityChildren(this);
    crossFade(old, view, animated ? pageSlide : 0, std::move(completion));
    underlyingStep_ = from;
    currentStepModel_ = to;
    applyStep(to);
}

void OnboardingController::backFromOverlay(const Step& to) {
    QPointer<QWidget> overlay = currentStepModel_ ? currentStepModel_->view : nullptr;
    QPointer<QWidget> target = to->view;
    if (target) opacityOf(target)->setOpacity(0);
    crossFade(overlay, target, pageSlide, [this, overlay] {
        if (overlay) overlay->hide();
        refreshAccessibilityChildren(this);
    });
    applyStep(to);
    currentStepModel_ = to;
    underlyingStep_.reset();
}

void OnboardingController::showWelcome() {
    auto welcome = makeStep(new OnboardingWelcomeStep(documentView_));
    welcome->actionTitle = "Start";
    welcome->isStartVisible = true;
    showOverlay(items_[currentIndex_], welcome, false);
    services_.analytics->track("Onboarding-Started");
}

bool OnboardingController::isAccountPageSkipped(int index) const {
    return !services_.accountPages && items_[index] == createAccountStep_;
}

void OnboardingController::nextAction() {
    showNextStep();
}

void OnboardingController::backAction() {
    showPreviousStep();
}

void OnboardingController::skipAction() {
    if (!currentStepModel_) return;
    currentStepModel_->jumpOnNext = true;
    showNextStep();
}

void OnboardingController::showNextStep() {
    if (items_.empty()) return;
    const Step page = items_[currentIndex_];
    const int last = static_cast<int>(items_.size()) - 1;
    if (page->jumpOnNext) {
        const Step leaving = currentStepModel_;
        if (leaving)
            reportPageLeft(leaving->view, *services_.analytics,
                           services_.signedInUser() ? std::function<void(const std::string&)>(
                                                          [this](const std::string& tag) { tagUser(tag); })
                                                    : std::function<void(const std::string&)>());
        int next = std::min(currentIndex_ + 1, last);
        while (next < last && isAccountPageSkipped(next)) ++next;
        if (leaving) markStepDone(leaving);
        if (leaving && leaving->fullSizeView && leaving->view) leaving->view->hide();
        showStep(next, pageSlide);
    }
    if (dynamic_cast<OnboardingScreenrecordStep*>(page->view.data())) {
        markStepDone(currentStepModel_);
        if (services_.activateApp) services_.activateApp();
        finishOnboarding();
        currentStepModel_->jumpOnNext = true;
        showNextStep();
    } else if (dynamic_cast<OnboardingBrowsersStep*>(page->view.data())) {
        finishBrowserExtensions();
    }
}

void OnboardingController::showPreviousStep() {
    int previous = std::max(currentIndex_ - 1, 0);
    while (previous > 0 && isAccountPageSkipped(previous)) --previous;
    showStep(previous, pageSlide);
}

void OnboardingController::markStepDone(const Step& step) {
    if (!step) return;
    if (dynamic_cast<OnboardingAccessibilityStep*>(step->view.data())) {
        config_.setIsOnboardingAccessibilityDone(true);
    } else if (dynamic_cast<OnboardingScreenrecordStep*>(step->view.data())) {
        config_.setIsOnboardingScreenRecordingDone(true);
        config_.setIsOnboardingStarted(false);
    }
}

template <class View>
bool OnboardingController::currentIs() const {
    return currentStepModel_ && dynamic_cast<View*>(currentStepModel_->view.data());
}

void OnboardingController::startActionClicked() {
    if (!currentStepModel_) return;
    if (currentIs<OnboardingWelcomeStep>()) {
        backFromOverlay(items_[currentIndex_]);
    } else if (currentIs<OnboardingAccessibilityStep>()) {
        requestPermission(true);
    } else if (currentIs<OnboardingScreenrecordStep>()) {
        requestPermission(false);
    } else if (currentIs<OnboardingBrowsersStep>() && isBrowserExtensionsOnly_) {
        finishBrowserExtensions();
        after(0.3, services_.openExtensionSettings);
    } else if (currentIs<AllSetUpView>()) {
        closingNow_ = true;
        close();
        const auto startTour = services_.startTour;
        if (startTour) after(0.5, startTour);
    }
}

// --- Permissions ---

void OnboardingController::requestPermission(bool accessibility) {
    if (currentStepModel_->jumpOnNext) {
        showNextStep();
        return;
    }
    startActionBtn_->setTitle(currentStepModel_->alternateActionTitle.value_or(QString()));
    startActionBtn_->setCurrentStatus(KnobStatus::waiting);
    permissionMonitor_->start(0);
    QObject::disconnect(permissionSubscriber_);
    lastPermission_.reset();
    const auto delivered = [this, accessibility](std::optional<bool> value) {
        // Equal values in a row are heard once.
        if (lastPermission_ && value == *lastPermission_) return;
        lastPermission_ = value;
        permissionChanged(accessibility, value);
    };
    if (accessibility) {
        permissionSubscriber_ =
            connect(permissionMonitor_.get(),
                    &mnemix::PermissionStateMonitor::hasAccessibilityAccessPublished, this, delivered);
        lastPermission_ = permissionMonitor_->hasAccessibilityAccess();
        permissionChanged(true, lastPermission_);
        if (!currentStepModel_->jumpOnNext) permissionMonitor_->requestAccessibility();
    } else {
        permissionSubscriber_ =
            connect(permissionMonitor_.get(),
                    &mnemix::PermissionStateMonitor::hasScreenRecordingPermissionPublished, this, delivered);
        lastPermission_ = permissionMonitor_->hasScreenRecordingPermission();
        permissionChanged(false, lastPermission_);
        if (!currentStepModel_->jumpOnNext) permissionMonitor_->requestScreenRecording(true);
    }
}

void OnboardingController::permissionChanged(bool accessibility, std::optional<bool> granted) {
    if (!granted.value_or(false)) {
        if (accessibility)
            config_.setIsOnboardingAccessibilityDone(false);
        else
            config_.setIsOnboardingScreenRecordingDone(false);
        return;
    }
    const Step step = currentStepModel_;
    step->jumpOnNext = true;
    step->isAdditionalMessageVisible = true;
    step->isDotsVisible = false;
    step->isStartVisible = false;
    step->isNextVisible = true;
    if (!accessibility) step->isSkipVisible = false;
    startActionBtn_->setCurrentStatus(KnobStatus::active);
    applyStep(step);
    if (accessibility) {
        config_.setIsOnboardingAccessibilityDone(true);
        services_.setUserTrait("accessibility_permission_granted", nowText());
        tagUser("App: Permission Accessibility Granted");
    } else {
        config_.setIsOnboardingScreenRecordingDone(true);
        services_.setUserTrait("recording_permission_granted", nowText());
        tagUser("App: Permission Screenrecording Granted");
    }
    if (services_.activateApp) services_.activateApp();
    raise();
    activateWindow();
}

// --- Finishing ---

void OnboardingController::finishOnboarding() {
    if (finished_) return;
    finished_ = true;
    qInfo("[ANALYTICS] Onboarding finished");
    permissionMonitor_->stop();
    QObject::disconnect(permissionSubscriber_);
    if (const auto user = services_.signedInUser()) user->markOnboardingCompleted();
    services_.setUserTrait("onboarding_finished", nowText());
    after(0.5, [this] { openWelcomePageIfFlagged(); });
}

void OnboardingController::handOverWhenReplaced() {
    // The browser-extensions window ends as by its close button.
    if (isBrowserExtensionsOnly_) return;
    if (finished_) {
        // The hand-over due 0.5 s after the finish, now.
        openWelcomePageIfFlagged();
        return;
    }
    // The start-up waits for this window: it goes on once, and the set-up
    // counts as left, so the keys that wait for its end work.
    permissionMonitor_->stop();
    QObject::disconnect(permissionSubscriber_);
    config_.setIsOnboardingStarted(false);
    if (auto completion = std::exchange(completionBlock_, {})) completion();
}

void OnboardingController::openWelcomePageIfFlagged() {
    if (std::exchange(handedOver_, true)) return;
    qInfo("[ANALYTICS] Checking for site launch flag...");
    const auto user = services_.signedInUser();
    if (defaults_.boolValue("t52LaunchSiteAfterOnboarding") == true && user) {
        // The address is the user's: it goes into no log line.
        qInfo("[ANALYTICS] Site launch flag set. Launching welcome page");
        const auto welcome = services_.environment("WELCOME_URL");
        if (welcome) {
            if (const auto address = welcomePageAddress(*welcome, user->email)) {
                qInfo("[ANALYTICS] Welcome URL opened");
                services_.openURL(address->toString(QUrl::FullyEncoded));
            }
        }
    } else {
        qInfo("[ANALYTICS] Site launch flag not set, OR user email not known.");
    }
    if (auto completion = std::exchange(completionBlock_, {})) completion();
}

// --- Closing ---

void OnboardingController::closeEvent(QCloseEvent* event) {
    if (isBrowserExtensionsOnly_) {
        // Every way out ends the watching, the close button too.
        endBrowserWatch();
        event->accept();
        windowWillClose();
        return;
    }
    if (closingNow_) {
        event->accept();
        windowWillClose();
        return;
    }
    const bool byUser = std::exchange(escapePressed_, false) || event->spontaneous();
    // The app's own quit closes every window: only the user's close asks.
    if (byUser && config_.isOnboardingStarted()) {
        event->ignore();
        const int answer = services_.runModalAlert(
            "Quit Setup?\n\nAre you sure you want to quit the setup process? You can complete it later.",
            {"Quit", "Continue Setup"});
        if (answer == firstButtonReturn && services_.terminate) services_.terminate();
        return;
    }
    if (currentIs<AllSetUpView>()) {
        if (services_.toggleTaskSwitcher)
            services_.toggleTaskSwitcher(false);
        else
            startActionClicked();
    }
    event->accept();
    windowWillClose();
}

void OnboardingController::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !isBrowserExtensionsOnly_) {
        escapePressed_ = true;
        close();
        escapePressed_ = false;
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingController::windowWillClose() {
    if (closed_) return;
    closed_ = true;
    if (services_.dockRelease) services_.dockRelease();
}

void OnboardingController::registerForTextRecognition() {
    if (!services_.whitelistWindow) return;
    const auto id = static_cast<std::uint32_t>(winId());
    if (services_.recorderStatus->isScreenRecording()) {
        services_.whitelistWindow(id);
        return;
    }
    recorderSubscriber_ = connect(services_.recorderStatus, &RecorderStatus::isScreenRecordingChanged, this,
                                  [this, id](bool on) {
                                      if (!on) return;
                                      QObject::disconnect(recorderSubscriber_);
                                      services_.whitelistWindow(id);
                                  });
}

// --- Account actions ---

void OnboardingController::tagUser(const std::string& tag) {
    if (const auto user = services_.signedInUser()) user->setUserTag(tag);
}

std::string OnboardingController::accountErrorMessage(std::exception_ptr error) const {
    using Code = mnemix::backend::BackendError::Code;
    const auto code = mnemix::backend::errorCode(error);
    if (code == Code::unreachable || code == Code::timeout)
        return "Pilvar cannot reach its account service right now. Check the connection and try again.";
    // The description alone: the window's text is recorded, so no request
    // details go into it.
    return mnemix::errorText(error);
}

void OnboardingController::alert(const std::string& message) {
    services_.runModalAlert(message, {"Ok"});
}

void OnboardingController::loginSucceeded() {
    if (!currentStepModel_) return;
    // Signed in from the sign-up form: its knobs are idle again.
    if (auto* form = dynamic_cast<OnboardingCreateAccountStep*>(currentStepModel_->view.data()))
        form->loginBtn->stopLoading(KnobStatus::waiting);
    auto loggedIn = makeStep(new LoginSuccessfullStep(documentView_));
    loggedIn->actionTitle = "";
    loggedIn->jumpOnNext = loggedIn->isNextVisible = loggedIn->isDotsVisible = true;
    showOverlay(currentStepModel_, loggedIn, true);
    markAccessibilityStepIfGranted();
}

void OnboardingController::markAccessibilityStepIfGranted() {
    const bool allowed = services_.permissions->isAccessibilityAllowed();
    if (allowed) {
        accessibilityStep_->jumpOnNext = accessibilityStep_->isNextVisible =
            accessibilityStep_->isAdditionalMessageVisible = true;
        accessibilityStep_->isDotsVisible = accessibilityStep_->isStartVisible = false;
    }
    config_.setIsOnboardingAccessibilityDone(allowed);
}

void OnboardingController::loginFailed(std::exception_ptr error) {
    if (!currentStepModel_) return;
    if (auto* form = dynamic_cast<LoginStep*>(currentStepModel_->view.data())) {
        form->loginBtn->stopLoading(KnobStatus::active);
        form->validateFields();
    } else if (auto* signUpForm =
                   dynamic_cast<OnboardingCreateAccountStep*>(currentStepModel_->view.data())) {
        signUpForm->signUpBtn->stopLoading(KnobStatus::active);
        signUpForm->loginBtn->stopLoading(KnobStatus::waiting);
        signUpForm->validateFields();
    }
    alert(accountErrorMessage(error));
}

void OnboardingController::login(QWidget* step, const QString& email, const QString& password) {
    QPointer<OnboardingController> self(this);
    const auto outcome = [self](mnemix::Promise<std::shared_ptr<mnemix::User>> promise) {
        promise.then(
            mnemix::executors::main,
            [self](const std::shared_ptr<mnemix::User>&) {
                if (self) self->loginSucceeded();
            },
            [self](std::exception_ptr error) {
                if (self) self->loginFailed(error);
            });
    };
    if (dynamic_cast<LoginStep*>(step)) {
        outcome(mnemix::User::signIn(email.toStdString(), password.toStdString()));
        return;
    }
    auto* form = dynamic_cast<OnboardingCreateAccountStep*>(step);
    if (!form) return;
    if (email.isEmpty() || password.isEmpty()) {
        auto* loginForm = static_cast<LoginStep*>(loginStep_->view.data());
        showOverlay(createAccountStep_, loginStep_, true,
                    [loginForm, email] { loginForm->emailField->setText(email); });
        return;
    }
    form->loginBtn->startLoading();
    outcome(mnemix::User::signIn(email.toStdString(), password.toStdString()));
}

void OnboardingController::showCreateAccount(LoginStep*) {
    if (loginStep_ && createAccountStep_ && currentStepModel_ == loginStep_)
        backFromOverlay(createAccountStep_);
}

void OnboardingController::signUpSucceeded(std::shared_ptr<mnemix::User> user, const QString& email) {
    if (user) {
        user->createUserRecord();
        user->markSignupCompleted();
    }
    if (auto* form = dynamic_cast<OnboardingCreateAccountStep*>(createAccountStep_->view.data())) {
        form->signUpBtn->stopLoading(KnobStatus::active);
        form->loginBtn->stopLoading(KnobStatus::waiting);
    }
    showNextStep();
    markAccessibilityStepIfGranted();
    const std::string address = email.toStdString();
    services_.analytics->identify(address, {{"email", address}});
    services_.analytics->track("Username Created", {{"username", address}});
    after(8, [this, address] { identifyNewUser(address); });
}

void OnboardingController::identifyNewUser(const std::string& email) {
    std::string firstLaunch = nowText();
    if (const auto date = defaults_.dateValue("firstAppLaunch"))
        firstLaunch =
            mnemix::isoDateString(mnemix::Date::fromTimeIntervalSinceReferenceDate(date->sinceReference));
    services_.analytics->identify(email, {{"date_in_app_username_created", nowText()},
                                          {"username_created_in_app", email},
                                          {"application_launched_first_time", firstLaunch}});
}

void OnboardingController::signUpFailed(std::exception_ptr error, const QString& email,
                                        const QString& password) {
    auto* form = dynamic_cast<OnboardingCreateAccountStep*>(createAccountStep_->view.data());
    if (!form) return;
    form->signUpBtn->stopLoading(KnobStatus::active);
    form->loginBtn->stopLoading(KnobStatus::waiting);
    if (mnemix::backend::errorCode(error) == mnemix::backend::BackendError::Code::emailInUse) {
        login(form, email, password);
        return;
    }
    alert(accountErrorMessage(error));
}

void OnboardingController::showPasswordReset(QWidget* from, const QString& email) {
    const Step form = dynamic_cast<LoginStep*>(from) ? loginStep_ : createAccountStep_;
    auto* reset = static_cast<ForgetPasswordStep*>(resetPasswordStep_->view.data());
    showOverlay(form, resetPasswordStep_, true, [reset, email] { reset->emailField->setText(email); });
}

void OnboardingController::passwordResetSent() {
    if (!currentStepModel_) return;
    // Also after a Cancel: the knob must not spin on the next visit.
    auto* reset = static_cast<ForgetPasswordStep*>(resetPasswordStep_->view.data());
    reset->resetBtn->stopLoading(KnobStatus::active);
    const int answer = services_.runModalAlert("Password Reset Email Sent", {"Ok"});
    if (answer == firstButtonReturn && underlyingStep_ && currentStepModel_ == resetPasswordStep_)
        backFromOverlay(underlyingStep_);
}

void OnboardingController::passwordResetFailed(std::exception_ptr error) {
    if (!currentStepModel_) return;
    auto* reset = static_cast<ForgetPasswordStep*>(resetPasswordStep_->view.data());
    reset->resetBtn->stopLoading(KnobStatus::active);
    if (currentStepModel_ == resetPasswordStep_) reset->validateEmail();
    alert(accountErrorMessage(error));
}

void OnboardingController::cancelPasswordReset() {
    if (underlyingStep_) backFromOverlay(underlyingStep_);
}

void OnboardingController::after(double seconds, std::function<void()> action) {
    auto shared = std::make_shared<std::function<void()>>(std::move(action));
    delays_.push_back(services_.timers([shared] { (*shared)(); }));
    delays_.back()->start(seconds);
}

}  // namespace tavrinox

namespace tavrinox {

// --- The browser-extensions window ---

void OnboardingController::buildBrowsersPage() {
    auto* page = new OnboardingBrowsersStep(services_.launch);
    browsersPage_ = page;
    extensionsModel_ = makeStep(page);
    extensionsModel_->actionTitle = "Open Settings";
    extensionsModel_->alternateActionTitle = "Open Settings";
    extensionsModel_->isStartVisible = true;
    items_ = {extensionsModel_};
    currentStepModel_ = extensionsModel_;
    currentIndex_ = 0;
    page->setGeometry(QRect(QPoint(), contentHolderScrollView_->size()));
    contentHolderScrollView_->setWidget(page);
    page->setAutoFillBackground(false);
    applyStep(extensionsModel_);
    startActionBtn_->raise();
    logoImage_->raise();

    watchingBrowsers_ = true;
    services_.extensionChecker->start();
    browserSubscriber_ = connect(services_.extensionChecker, &BrowserExtensionInstallChecker::browsersChanged,
                                 this, [this] { browserStatesChanged(); });
    // The current states at once, then every change.
    QTimer::singleShot(0, this, [this] { browserStatesChanged(); });

    installedAppsQuery_ = new QFileSystemWatcher(this);
    for (const QString& folder : *services_.applicationFolders)
        if (QDir(folder).exists()) installedAppsQuery_->addPath(folder);
    // Changes come in batches of 10 s.
    connect(installedAppsQuery_, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (std::exchange(appsScanPending_, true)) return;
        after(10, [this] {
            appsScanPending_ = false;
            scanInstalledBrowsers();
        });
    });
    scanInstalledBrowsers();
}

void OnboardingController::scanInstalledBrowsers() {
    if (!browsersPage_ || browserWindowEnded_) return;
    for (BrowserRow row : {BrowserRow::chrome, BrowserRow::firefox, BrowserRow::safari, BrowserRow::chromium})
        if (auto browser = installedBrowser(row, *services_.applicationFolders))
            browsersPage_->setFound(row, *browser);
}

void OnboardingController::browserStatesChanged() {
    if (!browsersPage_ || browserWindowEnded_) return;
    const auto& states = services_.extensionChecker->browsers();
    const std::pair<BrowserRow, const std::shared_ptr<mnemix::Browser>*> rows[] = {
        {BrowserRow::chrome, &states.chrome},
        {BrowserRow::firefox, &states.firefox},
        {BrowserRow::safari, &states.safari}};
    for (const auto& [row, browser] : rows) {
        if (!*browser || (*browser)->status() != mnemix::BrowserState::connected ||
            browsersPage_->isConnected(row))
            continue;
        browsersPage_->setConnected(row);
        ++connectedBrowsers_;
        const char* name = row == BrowserRow::chrome    ? "Chrome"
                           : row == BrowserRow::firefox ? "Firefox"
                                                        : "Safari";
        services_.analytics->track("Extension Installed", {{"browser", name}});
        if (currentIndex_ >= 0 && currentIndex_ < static_cast<int>(items_.size()) &&
            items_[currentIndex_] == extensionsModel_)
            showNextStep();
    }
}

void OnboardingController::endBrowserWatch() {
    QObject::disconnect(browserSubscriber_);
    if (std::exchange(watchingBrowsers_, false)) services_.extensionChecker->stop();
    if (installedAppsQuery_) {
        installedAppsQuery_->deleteLater();
        installedAppsQuery_ = nullptr;
    }
}

void OnboardingController::finishBrowserExtensions() {
    // Two extensions connecting in one delivery end the window once.
    if (std::exchange(browserWindowEnded_, true)) return;
    if (connectedBrowsers_ > 0) tagUser("App: Browser Plugin Installed");
    endBrowserWatch();
    closingNow_ = true;
    close();
    if (auto completion = std::exchange(completionBlock_, {})) completion();
}

}  // namespace tavrinox
