#include "browserlink/BrowserExtensionInstallChecker.h"

#include <QtGlobal>
#include <exception>
#include <string_view>
#include <vector>

#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"
#include "common/JSONCoding.h"

namespace tavrinox {

namespace {

bool askRecorder(std::function<void(std::optional<mnemix::Data>)> reply) {
    auto communicator = theXPCManager().recorderCommunicator();
    if (!communicator || !communicator->service()) return false;
    communicator->getBrowserState([reply = std::move(reply)](mnemix::Data state, RequestError error) {
        reply(error ? std::nullopt : std::optional<mnemix::Data>(std::move(state)));
    });
    return true;
}

// The recorder's list of browser records; none when any of it does not
// decode.
std::optional<std::vector<std::shared_ptr<mnemix::Browser>>> decodeBrowsers(const mnemix::Data& data) {
    try {
        const auto json = mnemix::decodeJSON(data);
        if (!json.is_array()) return std::nullopt;
        std::vector<std::shared_ptr<mnemix::Browser>> browsers;
        for (const auto& element : json) browsers.push_back(mnemix::Browser::fromJSON(element));
        return browsers;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::shared_ptr<mnemix::Browser> firstWithBundleId(
    const std::vector<std::shared_ptr<mnemix::Browser>>& browsers,
    const std::shared_ptr<mnemix::Browser>& fallback) {
    for (const auto& browser : browsers)
        if (browser->bundleId == fallback->bundleId) return browser;
    return fallback;
}

}  // namespace

int BrowserExtensionInstallChecker::BrowserStates::connectedCount() const {
    int count = 0;
    for (const auto* browser : {&chrome, &firefox, &safari})
        if (*browser && (*browser)->status() == mnemix::BrowserState::connected) ++count;
    return count;
}

BrowserExtensionInstallChecker::BrowserExtensionInstallChecker(StateRequest request,
                                                               mnemix::MainTimerFactory timers,
                                                               double replyTimeout)
    : request_(std::move(request)), timers_(std::move(timers)), replyTimeout_(replyTimeout) {
    if (!request_) request_ = askRecorder;
    if (!timers_) timers_ = mnemix::makeQtMainTimer;
    browsers_ = {mnemix::SupportedBrowsers::chrome(), mnemix::SupportedBrowsers::firefox(),
                 mnemix::SupportedBrowsers::safari()};
}

BrowserExtensionInstallChecker::~BrowserExtensionInstallChecker() {
    *alive_ = false;
}

BrowserExtensionInstallChecker& BrowserExtensionInstallChecker::shared() {
    static BrowserExtensionInstallChecker checker;
    return checker;
}

void BrowserExtensionInstallChecker::start() {
    if (startCount_++ > 0) return;
    timer_ = timers_([this] {
        // Armed again first: the poll may stop the checker.
        if (timer_) timer_->start(pollInterval);
        poll();
    });
    timer_->start(pollInterval);
}

void BrowserExtensionInstallChecker::stop() {
    if (startCount_ > 1) {
        --startCount_;
        return;
    }
    startCount_ = 0;
    timer_.reset();
    replyTimer_.reset();
    outstanding_.reset();
}

void BrowserExtensionInstallChecker::poll() {
    if (outstanding_) return;
    const std::uint64_t request = nextRequest_++;
    outstanding_ = request;
    const bool sent =
        request_([this, alive = std::weak_ptr<bool>(alive_), request](std::optional<mnemix::Data> state) {
            if (alive.lock()) received(request, state);
        });
    if (!sent) {
        // The link is down: the next tick tries again.
        if (outstanding_ == request) outstanding_.reset();
        return;
    }
    // A reply that never comes (a hung or replaced recorder) must not stop
    // the polls for good.
    if (outstanding_ == request) {
        replyTimer_ = timers_([this, request] { timedOut(request); });
        replyTimer_->start(replyTimeout_);
    }
}

void BrowserExtensionInstallChecker::received(std::uint64_t request,
                                              const std::optional<mnemix::Data>& state) {
    if (outstanding_ == request) {
        outstanding_.reset();
        replyTimer_.reset();
    }
    const auto decoded = state ? decodeBrowsers(*state) : std::nullopt;
    if (!decoded) return;
    browsers_ = {firstWithBundleId(*decoded, mnemix::SupportedBrowsers::chrome()),
                 firstWithBundleId(*decoded, mnemix::SupportedBrowsers::firefox()),
                 firstWithBundleId(*decoded, mnemix::SupportedBrowsers::safari())};
    emit browsersChanged();
}

void BrowserExtensionInstallChecker::timedOut(std::uint64_t request) {
    if (outstanding_ != request) return;
    qInfo("recorder.getBrowserState: no answer within %.0f s", replyTimeout_);
    outstanding_.reset();
}

}  // namespace tavrinox
