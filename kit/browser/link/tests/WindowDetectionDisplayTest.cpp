// test-labels: display
#include <gtest/gtest.h>

#include <QWidget>

#include "BrowserWindowStateFixture.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/WindowDetection.h"
#include "db/Window.h"
#include "platform/x11/WindowList.h"

using namespace mnemix;
using namespace statetest;

namespace {

std::optional<Window> listed(const std::string& title) {
    for (auto& w : copyWindowInfoList(platform::windowListOptionAll))
        if (w.title() == title) return w;
    return std::nullopt;
}

TEST(WindowDetectionDisplayTest, PicksTheTitledOfTwoEqualWindows) {
    QWidget plain, titled;
    plain.setWindowTitle("Other page");
    titled.setWindowTitle("Pilvar detection page");
    for (QWidget* w : {&plain, &titled}) {
        w->resize(420, 300);
        w->show();
    }
    ASSERT_TRUE(spinUntil([&] {
        auto a = listed("Other page");
        auto b = listed("Pilvar detection page");
        if (!a || !b) return false;
        auto ra = platform::boundsFromDictionary(a->windowInfoDict.value(platform::WindowKey::bounds));
        auto rb = platform::boundsFromDictionary(b->windowInfoDict.value(platform::WindowKey::bounds));
        return ra && rb && ra->size() == rb->size();
    }));
    const Window target = *listed("Pilvar detection page");
    const QRectF bounds =
        *platform::boundsFromDictionary(target.windowInfoDict.value(platform::WindowKey::bounds));

    // The real window list; rows are not needed to tell the windows apart.
    WindowDetection::setServices({
        [] { return copyWindowInfoList(platform::windowListOptionAll); },
        [](const Window& w) {
            return WindowDetection::ApplicationWindowRef{static_cast<std::int64_t>(w.number()), std::nullopt};
        },
    });
    auto browser = std::make_shared<FakeBrowser>();
    auto state = BrowserWindowState::make(nullptr, Date::now(), browser);
    auto window = std::make_shared<BrowserWindowState::Window>(
        windowJSON(1, QRectF(bounds.x() + 1, bounds.y() + 1, bounds.width(), bounds.height()),
                   "Pilvar detection page"),
        state);
    auto result = WindowDetection::detectAppWindow(WindowDetection::BrowserWindow{window});
    ASSERT_TRUE(spinUntil([&] { return !result.isPending(); }));
    WindowDetection::resetServices();
    ASSERT_TRUE(result.isFulfilled());
    EXPECT_EQ(result.value()->cgWindow.cgWindow.number(), target.number());
    EXPECT_EQ(result.value()->cgWindow.cgWindow.number(), static_cast<std::uint32_t>(titled.winId()));
    EXPECT_EQ(browser->count("createEmptyUUIDTab"), 0u);
}

}  // namespace
