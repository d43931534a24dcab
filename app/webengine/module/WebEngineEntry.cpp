// The windows' code provides itself as its program starts (the web windows'
// process, a test program that links it in).
#include "extensions/WebEngineModule.h"
#include "extensions/windows/ExtensionWindows.h"
#include "tour/intro/IntroController.h"

namespace tavrinox {

namespace {

class WebEngineWindows final : public WebEngineModule {
public:
    extensions::ExtensionWindowHost* makeExtensionWindows(extensions::ExtensionWindowOwners& owners,
                                                          extensions::ExtensionWindowServices services,
                                                          QObject* parent) override {
        return new extensions::ExtensionWindows(owners, std::move(services), parent);
    }
    void showIntro(bool showHintOnClose, IntroServices services) override {
        IntroController::show(showHintOnClose, std::move(services));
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
