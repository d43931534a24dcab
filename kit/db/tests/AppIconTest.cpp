// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "db/AppIcon.h"
#include "db/ApplicationWindowViewModel.h"
#include "history/views/ApplicationWindowListView.h"

using namespace mnemix;

namespace {

QIcon solidIcon(Qt::GlobalColor color) {
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// A workspace that knows "editor" (with an icon) and "tool" (whose file
// names no icon), and a window list with a window of each, one whose owner
// has no identifier, and nothing else.
struct FakeWorkspace {
    std::vector<std::string> pathLookups;
    AppIconSources sources() {
        AppIconSources s;
        s.applicationPath = [this](const std::string& id) -> std::optional<std::string> {
            pathLookups.push_back(id);
            if (id == "editor" || id == "tool") return "/apps/" + id + ".desktop";
            return std::nullopt;
        };
        s.iconForFile = [](const std::string& path) {
            return path == "/apps/editor.desktop" ? solidIcon(Qt::red) : QIcon();
        };
        s.windowOwner = [](std::uint32_t number) -> std::optional<AppIconSources::WindowOwner> {
            if (number == 10) return AppIconSources::WindowOwner{"editor"};
            if (number == 11) return AppIconSources::WindowOwner{"tool"};
            if (number == 12) return AppIconSources::WindowOwner{};
            return std::nullopt;
        };
        return s;
    }
};

TEST(AppIconCache, LooksUpEachIdentifierOnceAndRemembersMisses) {
    FakeWorkspace workspace;
    AppIconCache cache(workspace.sources());
    struct Case {
        const char* name;
        std::optional<std::uint32_t> window;
        std::string identifier;
        bool hasIcon;
        std::vector<std::string> lookupsAfter;
    };
    const std::vector<Case> cases = {
        {"found", std::nullopt, "editor", true, {"editor"}},
        {"found again, from the cache", std::nullopt, "editor", true, {"editor"}},
        {"no icon in its file", std::nullopt, "tool", false, {"editor", "tool"}},
        {"unknown application", std::nullopt, "nowhere", false, {"editor", "tool", "nowhere"}},
        {"unknown again", std::nullopt, "nowhere", false, {"editor", "tool", "nowhere"}},
        {"window of a cached application", 10u, "", true, {"editor", "tool", "nowhere"}},
        {"owner without identifier looks up nil", 12u, "", false, {"editor", "tool", "nowhere", "nil"}},
        {"nil again", 12u, "", false, {"editor", "tool", "nowhere", "nil"}},
        {"window not in the list", 99u, "", false, {"editor", "tool", "nowhere", "nil"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto icon = c.window ? cache.appIcon(*c.window) : cache.appIcon(c.identifier);
        EXPECT_EQ(icon.has_value(), c.hasIcon);
        EXPECT_EQ(workspace.pathLookups, c.lookupsAfter);
    }
}

TEST(AppIconSystem, DesktopEntryIconNamesTheIcon) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> icon;
    };
    const std::vector<Case> cases = {
        {"plain", "[Desktop Entry]\nName=Ed\nIcon=accessories-text-editor\n", "accessories-text-editor"},
        {"other group ignored", "[Desktop Action new]\nIcon=other\n[Desktop Entry]\nIcon = ed \n", "ed"},
        {"only in another group", "[Desktop Entry]\nName=Ed\n[Desktop Action new]\nIcon=other\n",
         std::nullopt},
        {"empty", "[Desktop Entry]\nIcon=\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(dir.filePath("app.desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        file.close();
        EXPECT_EQ(desktopEntryIcon(file.fileName().toStdString()), c.icon);
    }
    EXPECT_EQ(desktopEntryIcon(dir.filePath("missing.desktop").toStdString()), std::nullopt);
}

// The system's sources over a desktop file of our own in XDG_DATA_HOME.
TEST(AppIconSystem, FindsTheIconOfAnInstalledDesktopEntry) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("applications"));
    const QString png = dir.filePath("pilvar-test.png");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(png));
    QFile desktop(dir.filePath("applications/pilvar-test-app.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
    desktop.write(
        ("[Desktop Entry]\nType=Application\nName=T\nExec=pilvar-test-app\nIcon=" + png + "\n").toUtf8());
    desktop.close();
    // Read by the desktop-file index on its first use, which is below.
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());

    AppIconCache cache(AppIconSources::system());
    auto icon = cache.appIcon(std::string("pilvar-test-app"));
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->pixmap(8, 8).isNull());
    EXPECT_FALSE(cache.appIcon(std::string("pilvar-no-such-app")));
    EXPECT_FALSE(cache.appIcon(std::uint32_t{0}));  // no window has number 0
}

TEST(ApplicationWindowListView, FollowsTheModelWhileShown) {
    auto pb = [](std::int64_t id, std::uint32_t number, const char* name) {
        ::ApplicationWindowPB m;
        m.set_dbid(id);
        m.set_applicationrunid(1);
        m.set_number(number);
        m.set_firstseenatdbl(0);
        m.set_lastseenatdbl(0);
        m.set_isonscreen(true);
        m.set_orderint64(0);
        m.set_name(name);
        m.set_focus(false);
        return m;
    };
    auto center = std::make_shared<UpdatePublisherNotificationCenter>(
        std::vector<std::shared_ptr<UpdatePublisherCenter>>{SameProcessPublisher::create()});
    ApplicationWindowViewModel model(
        [&] {
            return std::vector{pb(1, 10, "Notes"), pb(2, 12, "Shell")};
        },
        UpdatePublisher<Data>(UpdateRoom::applicationWindow, center));
    FakeWorkspace workspace;
    AppIconCache icons(workspace.sources());
    std::vector<std::uint32_t> iconsAsked;
    history::ApplicationWindowListView view(model, nullptr, [&](std::uint32_t number) {
        iconsAsked.push_back(number);
        return icons.appIcon(number);
    });

    view.show();
    EXPECT_TRUE(model.running());
    ASSERT_EQ(view.rows().size(), 2u);
    EXPECT_EQ(std::set(iconsAsked.begin(), iconsAsked.end()), (std::set<std::uint32_t>{10, 12}));

    // A closed window leaves the list while closed windows are hidden.
    auto closed = pb(2, 12, "Shell");
    closed.set_stateopt(2);
    UpdatePublisher<::ApplicationWindowPB>(UpdateRoom::applicationWindow, center).post("delete", closed);
    ASSERT_TRUE(testsupport::spinUntil([&] { return view.rows().size() == 1; }));
    EXPECT_EQ(view.rows().front()->window().dbid(), 1);

    view.hide();
    EXPECT_FALSE(model.running());
}

}  // namespace
