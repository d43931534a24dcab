#include "browser/link/TabScreenshotTaker.h"

#include <QBuffer>
#include <QImageWriter>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "browser/BrowserChannels.h"
#include "browser/link/BrowserWindowState.h"
#include "common/Debouncer.h"
#include "common/ImageHelpers.h"
#include "common/Log.h"
#include "common/Measure.h"
#include "common/Stats.h"
#include "platform/x11/ScreenCapture.h"
#include "platform/x11/WindowList.h"

namespace mnemix {

namespace {

using json = nlohmann::json;
using BrowserWindow = BrowserWindowStateWindow;
using Tab = BrowserWindowStateTab;

constexpr int thumbnailSize = 400;

std::mutex captureMutex;
TabScreenshotTaker::WindowImageCapture& captureOverride() {
    static TabScreenshotTaker::WindowImageCapture capture;
    return capture;
}

// The window's own off-screen copies, made once and kept for the process:
// a window has its full image only once it repainted after they started.
platform::WindowImageSource& windowImages() {
    static platform::WindowImageSource source;
    return source;
}

std::optional<QImage> rootGrabOf(std::uint32_t number) {
    auto info = platform::windowInfo(number);
    if (!info) return std::nullopt;
    auto bounds = platform::boundsFromDictionary(info->value(platform::WindowKey::bounds));
    if (!bounds || bounds->isEmpty()) return std::nullopt;
    static platform::ScreenCapturer capturer;
    auto root = capturer.grab();
    if (!root) return std::nullopt;
    const QRect part = capturer.imageRect(*bounds) & root->rect();
    if (part.isEmpty()) return std::nullopt;
    return root->copy(part);
}

std::optional<Data> tiffBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    if (!writer.write(image) || bytes.isEmpty()) return std::nullopt;
    return Data(bytes.begin(), bytes.end());
}

std::optional<std::int64_t> wholeNumber(const json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d == std::trunc(d) && d > -9.2e18 && d < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// reply[0]["tab"]["id"]
std::optional<std::int64_t> activeTabId(const json& reply) {
    if (!reply.is_array() || reply.empty() || !reply[0].is_object()) return std::nullopt;
    auto tab = reply[0].find("tab");
    if (tab == reply[0].end() || !tab->is_object()) return std::nullopt;
    auto id = tab->find("id");
    if (id == tab->end()) return std::nullopt;
    return wholeNumber(*id);
}

std::string prettyText(const json& value) {
    try {
        return value.dump(2);
    } catch (const std::exception&) {
        return "?";
    }
}

std::string screenshotErrorText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown";
}

// Last steps, on the main thread after the second answer: keep the picture
// only when the tab that was active before the capture still is.
void store(BrowserWindow& window, std::int64_t before, std::int64_t after, const QImage& picture,
           Date capturedAt, const std::function<void()>& finished) {
    if (before != after) {
        std::printf("tab changed %lld -> %lld retry!\n", static_cast<long long>(before),
                    static_cast<long long>(after));
        std::fflush(stdout);
        if (auto tab = window.activeTab(); tab && tab->needsScreenshot()) window.debouncedScreenShot->call();
        return;
    }
    auto tiff = tiffBytes(picture);
    if (!tiff) return;
    auto state = window.windowState.lock();
    if (!state) return;
    auto tab = state->tabById(before);
    if (!tab) return;
    tab->screenshotTakenAt = capturedAt;
    if (tab->screenshot == tiff) {
        Stats::global()->count(Stats::Event::browserWindowShotIdentical);
        finished();
        return;
    }
    tab->screenshot = *tiff;
    const std::int64_t sessionId = state->webSession && state->webSession->id ? *state->webSession->id : -1;
    browser::tabScreenshotUpdate().post("newScreenshot",
                                        browser::TabScreenshot{Date::now(), sessionId, before}, *tiff);
    finished();
}

}  // namespace

void TabScreenshotTaker::takeWindowShot(const std::weak_ptr<BrowserWindowStateWindow>& weakWindow) {
    auto window = weakWindow.lock();
    if (!window) return;
    // The user asked us to keep out of private windows: no pictures either.
    if (window->incognito && BrowserWindowState::ignoreIncognitoWindows.load()) return;
    Measure::async(
        "BrowserWindowState.takeWindowShot", std::to_string(window->cgWindowID),
        [&](std::function<void()> done) {
            Stats::global()->count(Stats::Event::browserWindowShot);
            const std::uint32_t number = window->cgWindowID;
            auto state = window->windowState.lock();
            if (!state) return;
            activeTabForWindow(state, window->id, [weakWindow, number, done](std::int64_t before) {
                auto window = weakWindow.lock();
                if (!window) return;
                WindowImageCapture capture;
                {
                    std::lock_guard lock(captureMutex);
                    capture = captureOverride();
                }
                auto image = capture ? capture(number) : captureWindow(number);
                if (!image) return;
                auto picture = thumbnail(*image, thumbnailSize);
                if (!picture) return;
                const Date capturedAt = Date::now();
                auto state = window->windowState.lock();
                if (!state) return;
                activeTabForWindow(
                    state, window->id,
                    [weakWindow, before, picture = *picture, capturedAt, done](std::int64_t after) {
                        if (auto window = weakWindow.lock())
                            store(*window, before, after, picture, capturedAt, done);
                    });
            });
        });
}

void TabScreenshotTaker::activeTabForWindow(const std::shared_ptr<BrowserWindowState>& windowState,
                                            std::int64_t windowId,
                                            std::function<void(std::int64_t)> completion) {
    if (!windowState || !windowState->browserService) return;
    const std::string call = "activeTabForWindowJS(" + std::to_string(windowId) + ") -> ";
    windowState->browserService->callJS("activeTabForWindow", json::array({windowId}), true)
        .then(
            executors::main,
            [call, completion = std::move(completion)](const AppToBrowserResult& result) {
                if (auto id = activeTabId(result.json)) {
                    if (completion) completion(*id);
                    return;
                }
                const std::string message = call + prettyText(result.json);
                qCCritical(OSLog::recorder(), "BrowserWindowState invalid json %s", message.c_str());
            },
            [call](std::exception_ptr error) {
                const std::string message = call + screenshotErrorText(error);
                qCCritical(OSLog::recorder(), "BrowserWindowState failed %s", message.c_str());
            });
}

std::optional<QImage> TabScreenshotTaker::captureWindow(std::uint32_t number) {
    if (number == 0) return std::nullopt;
    if (auto image = windowImages().image(number)) return image;
    return rootGrabOf(number);
}

void TabScreenshotTaker::startWindowImages() {
    windowImages();
}

}  // namespace mnemix
