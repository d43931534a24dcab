#include "monitor/WindowFacts.h"

#include <mutex>

#include "platform/RunningApplication.h"

namespace mnemix {

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<const WindowFacts> facts;
    WindowFacts::ActiveTabURLs activeTabURLs = nullptr;
};

Installed& installed() {
    static Installed i;
    return i;
}

}  // namespace

std::optional<QString> WindowFacts::bundleIdentifier(std::int32_t pid) const {
    // Without the window monitor's list of applications, the process says
    // who it is (its executable's name).
    if (pid <= 0) return std::nullopt;
    auto app = platform::RunningApplication::fromProcess(pid);
    if (!app || !app->bundleIdentifier) return std::nullopt;
    return QString::fromStdString(*app->bundleIdentifier);
}

std::optional<bool> WindowFacts::isPrivate(std::uint32_t) const {
    return std::nullopt;
}

std::optional<QString> WindowFacts::activeTabURL(std::uint32_t windowNumber) const {
    // The connected browsers' copy for other threads: callers run on the
    // OCR and frame threads.
    WindowFacts::ActiveTabURLs source;
    {
        auto& i = installed();
        std::lock_guard lock(i.mutex);
        source = i.activeTabURLs;
    }
    if (!source) return std::nullopt;
    auto url = source(windowNumber);
    if (!url) return std::nullopt;
    return QString::fromStdString(*url);
}

std::shared_ptr<const WindowFacts> WindowFacts::current() {
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    if (!i.facts) i.facts = std::make_shared<const WindowFacts>();
    return i.facts;
}

void WindowFacts::install(std::shared_ptr<const WindowFacts> facts) {
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    i.facts = std::move(facts);
}

void WindowFacts::setActiveTabURLs(ActiveTabURLs source) {
    auto& i = installed();
    std::lock_guard lock(i.mutex);
    i.activeTabURLs = source;
}

}  // namespace mnemix
