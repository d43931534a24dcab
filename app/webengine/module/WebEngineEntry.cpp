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
        QWebEngineProfile::defaultProfile();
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
