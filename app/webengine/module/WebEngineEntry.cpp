// The web engine module's entry: it provides its windows to the app as it
// is loaded.
#include <QWebEngineProfile>

#include "extensions/WebEngineModule.h"
#include "extensions/windows/ExtensionWindows.h"
#include "platform/x11/SharedOpenGLContext.h"
#include "tour/intro/IntroController.h"

namespace tavrinox {

namespace {

class WebEngineWindows final : public WebEngineModule {
public:
    extensions::ExtensionWindowHost* makeExtensionWindows(extensions::ExtensionManager& manager,
                                                          extensions::ExtensionWindowServices services,
                                                          QObject* parent) override {
        return new extensions::ExtensionWindows(manager, std::move(services), parent);
    }
    void showIntro(bool showHintOnClose, IntroServices services) override {
        IntroController::show(showHintOnClose, std::move(services));
    }
    void startEngine() override {
        // The engine takes the shared GL context as it starts; without one
        // it draws with no GL at all.
        platform::makeSharedOpenGLContext();
        // The engine keeps a second zygote for its unsandboxed helpers for
        // the whole run, about 14 MB once its windows are gone; without it
        // those helpers start on their own, unsandboxed as before. The
        // engine reads its flags as it starts; the app's other children
        // never see this one.
        static constexpr char flagsName[] = "QTWEBENGINE_CHROMIUM_FLAGS";
        const bool hadFlags = qEnvironmentVariableIsSet(flagsName);
        const QByteArray flags = qgetenv(flagsName);
        qputenv(flagsName, (flags.isEmpty() ? flags : flags + ' ') + "--no-unsandboxed-zygote");
        QWebEngineProfile::defaultProfile();
        if (hadFlags)
            qputenv(flagsName, flags);
        else
            qunsetenv(flagsName);
    }
};

// The "ext" scheme is known before the first profile exists, which is all
// the web engine asks (it locks its schemes as its first profile is made).
const bool moduleProvided = [] {
    extensions::registerExtensionScheme();
    static WebEngineWindows windows;
    provideWebEngineModule(windows);
    return true;
}();

}  // namespace

}  // namespace tavrinox
