#pragma once

#include <QFileSystemWatcher>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "AccountForms.h"
#include "StepModel.h"
#include "common/MainTimer.h"

class QLabel;
class QScrollArea;

namespace mnemix {
class PermissionBackend;
class PermissionStateMonitor;
class User;
}  // namespace mnemix

namespace platform {
class UserDefaults;
}

namespace tavrinox {

class AnalyticsClient;
class AppConfig;
class BrowserExtensionInstallChecker;
class OnboardingBrowsersStep;
class PageControl;
class RecorderStatus;
class RoundedButton;

// What the onboarding window uses of the rest of the app. Every member has
// a default (the app's own service) or, where it is empty, is skipped.
struct OnboardingServices {
    AppConfig* config = nullptr;                 // default AppConfig::shared()
    AnalyticsClient* analytics = nullptr;        // default the analytics manager's client
    platform::UserDefaults* defaults = nullptr;  // default the standard domain
    RecorderStatus* recorderStatus = nullptr;    // default RecorderStatus::shared()
    // Default: the analytics manager's (it skips traits while signed out).
    std::function<void(const std::string& name, const nlohmann::json& value)> setUserTrait;
    // Default: the account session's user.
    std::function<std::shared_ptr<mnemix::User>()> signedInUser;
    // Default: the desktop's answers.
    std::shared_ptr<mnemix::PermissionBackend> permissions;
    // The controller's delays (Skip, the hand-over, the tour, the traits).
    mnemix::MainTimerFactory timers;
    // Default runModalAlert.
    std::function<int(const std::string& message, const std::vector<std::string>& buttons)> runModalAlert;
    // Lets the recorder read the window's text.
    std::function<void(std::uint32_t windowID)> whitelistWindow;
    // The app's normal quit.
    std::function<void()> terminate;
    std::function<void(bool backward)> toggleTaskSwitcher;
    // The product tour; empty: no tour yet.
    std::function<void()> startTour;
    // Default QDesktopServices::openUrl.
    std::function<void(const QString& address)> openURL;
    // Default the process environment.
    std::function<std::optional<std::string>(const std::string& name)> environment;
    // Default: the app's taskbar presence.
    std::function<void()> dockRetain;
    std::function<void()> dockRelease;
    // Brings the app in front of other programs (the system settings).
    std::function<void()> activateApp;
    // The browser-extensions window: the extension states, where the
    // installed browsers' desktop files are, how a browser is started and
    // the settings on their permissions and extensions group.
    BrowserExtensionInstallChecker* extensionChecker = nullptr;  // default the shared one
    std::optional<QStringList> applicationFolders;               // default the XDG and Flatpak ones
    std::function<void(const QStringList& command)> launch;      // default a detached process
    std::function<void()> openExtensionSettings;
    // Whether the account service is a cloud one; without one the sign-up
    // page is left out and the desktop user is the account.
    bool accountPages = true;
};

// The address of the welcome page for an account: `welcomeURL` with its
// query replaced by the single item "email", the address lower-cased and
// trimmed with every "+" as "%2B". None when `welcomeURL` is no address.
std::optional<QUrl> welcomePageAddress(const std::string& welcomeURL, const std::string& email);

// The status menu's "Browser Extensions" row: with the menu's extension
// warning up, the window that offers the extensions; otherwise their
// settings.
void showBrowserExtensionsView(bool extensionsWarning, OnboardingServices services = {});

// The first-run window: one page at a time in a paged area, the page
// indicator, Back, Next, Skip, the main action knob and a message line. It
// moves between the pages, lays the account forms over the sign-up page,
// asks for the permissions, records the progress and hands over to the
// rest of the start-up. Main thread only.
class OnboardingController : public QWidget,
                             public LoginStepProtocol,
                             public CreateAccountProtocol,
                             public ForgetPasswordStepProtocol {
public:
    // Opens the window at the page `startIndex`, closing an earlier one;
    // `completion` continues the start-up once the set-up is done.
    static OnboardingController* show(int startIndex, std::function<void()> completion,
                                      OnboardingServices services = {});
    // The reduced window with only the browser-extensions page; it ends by
    // itself once an extension connects, then runs `completion`.
    static OnboardingController* showBrowserExtensionsWindow(std::function<void()> completion,
                                                             OnboardingServices services = {});
    // The controller of the window opened last; none once it is gone.
    static OnboardingController* current();

    ~OnboardingController() override;

    // The current page's main action (the knob, and the task-switch hot
    // key while the window is visible).
    void startActionClicked();
    void backAction();
    void nextAction();
    void skipAction();

    // LoginStepProtocol, CreateAccountProtocol, ForgetPasswordStepProtocol.
    void showCreateAccount(LoginStep* from) override;
    void loginSucceeded() override;
    void loginFailed(std::exception_ptr error) override;
    void showPasswordReset(QWidget* from, const QString& email) override;
    void login(QWidget* step, const QString& email, const QString& password) override;
    void signUpSucceeded(std::shared_ptr<mnemix::User> user, const QString& email) override;
    void signUpFailed(std::exception_ptr error, const QString& email, const QString& password) override;
    void passwordResetSent() override;
    void passwordResetFailed(std::exception_ptr error) override;
    void cancelPasswordReset() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    OnboardingController(int startIndex, std::function<void()> completion, OnboardingServices services,
                         bool browserExtensionsOnly);
    static OnboardingController* open(OnboardingController* controller);

    using Step = std::shared_ptr<StepModel>;
    Step makeStep(QWidget* view);
    void buildSequence();
    void layOutContent();
    void applyStep(const Step& step);
    void showStep(int index, double duration);
    void showOverlay(const Step& from, const Step& to, bool animated, std::function<void()> completion = {});
    void backFromOverlay(const Step& to);
    void showWelcome();
    void showNextStep();
    void showPreviousStep();
    void markStepDone(const Step& step);
    bool isAccountPageSkipped(int index) const;
    void requestPermission(bool accessibility);
    void permissionChanged(bool accessibility, std::optional<bool> granted);
    void finishOnboarding();
    void openWelcomePageIfFlagged();
    void handOverWhenReplaced();
    void markAccessibilityStepIfGranted();
    void identifyNewUser(const std::string& email);
    void alert(const std::string& message);
    std::string accountErrorMessage(std::exception_ptr error) const;
    void tagUser(const std::string& tag);
    void registerForTextRecognition();
    void windowWillClose();
    void after(double seconds, std::function<void()> action);
    void buildBrowsersPage();
    void scanInstalledBrowsers();
    void browserStatesChanged();
    void endBrowserWatch();
    void finishBrowserExtensions();
    template <class View>
    bool currentIs() const;

    OnboardingServices services_;
    AppConfig& config_;
    platform::UserDefaults& defaults_;

    QLabel* backGlow_ = nullptr;
    QLabel* logoImage_ = nullptr;
    QScrollArea* contentHolderScrollView_ = nullptr;
    QWidget* documentView_ = nullptr;
    RoundedButton* backBtn_ = nullptr;
    RoundedButton* nextActionBtn_ = nullptr;
    PageControl* pagesControl_ = nullptr;
    OnboardingActionKnob* startActionBtn_ = nullptr;
    QLabel* additionalMessage_ = nullptr;
    RoundedButton* skipButton_ = nullptr;

    std::vector<Step> items_;
    int currentIndex_ = 0;
    Step currentStepModel_;
    Step underlyingStep_;
    Step createAccountStep_, loginStep_, resetPasswordStep_, accessibilityStep_, recordScreenStep_;
    std::function<void()> completionBlock_;
    std::unique_ptr<mnemix::PermissionStateMonitor> permissionMonitor_;
    QMetaObject::Connection permissionSubscriber_;
    QMetaObject::Connection recorderSubscriber_;
    std::optional<bool> lastPermission_;
    std::vector<std::unique_ptr<mnemix::MainTimer>> delays_;
    bool finished_ = false;
    bool handedOver_ = false;
    bool closingNow_ = false;
    bool closed_ = false;
    bool escapePressed_ = false;
    const bool isBrowserExtensionsOnly_;
    Step extensionsModel_;
    OnboardingBrowsersStep* browsersPage_ = nullptr;
    QMetaObject::Connection browserSubscriber_;
    QFileSystemWatcher* installedAppsQuery_ = nullptr;
    bool appsScanPending_ = false;
    bool watchingBrowsers_ = false;
    bool browserWindowEnded_ = false;
    // The extensions that connected while the window was open.
    int connectedBrowsers_ = 0;
};

}  // namespace tavrinox
