// test-labels:
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <ctime>
#include <fstream>
#include <sstream>

#include "EventLoop.h"
#include "config/AppConfig.h"
#include "platform/UserDefaults.h"
#include "settings/SettingsGeneralTiles.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsViewModel.h"

namespace tavrinox {
namespace {

std::shared_ptr<SettingsPage> page(SettingsGroup& group) {
    return std::make_shared<SettingsPage>(&group, std::vector<std::shared_ptr<SettingsContent>>{});
}

TEST(SettingsGroupTest, PushAndPopTable) {
    SettingsGroup group(SettingsGroup::ID::general, "General", {});
    int published = 0;
    QObject::connect(&group, &SettingsGroup::selectedPageChanged, [&] { ++published; });
    auto root = page(group);
    group.setRootPage(root);
    published = 0;

    // At the root both pops change and publish nothing.
    group.popPage();
    group.popToRootPage();
    EXPECT_EQ(published, 0);
    EXPECT_EQ(group.selectedPage(), root);

    auto a = page(group), b = page(group), c = page(group);
    group.pushPage(a);
    group.pushPage(b);
    group.pushPage(c);
    EXPECT_EQ(group.selectedPage(), c);
    group.popPage();
    EXPECT_EQ(group.selectedPage(), b);
    group.pushPage(c);
    published = 0;
    group.popToRootPage();
    EXPECT_EQ(published, 1);
    EXPECT_EQ(group.viewStack().size(), 1u);
    EXPECT_EQ(group.selectedPage(), root);

    // The same page twice is two entries: one pop still shows it.
    group.pushPage(a);
    group.pushPage(a);
    group.popPage();
    EXPECT_EQ(group.selectedPage(), a);
    EXPECT_EQ(group.viewStack().size(), 2u);
}

TEST(SettingsGroupTest, PageReferencesItsGroupWeakly) {
    auto group =
        std::make_unique<SettingsGroup>(SettingsGroup::ID::capture, "Capture", SettingsGroup::Icon{});
    auto p = page(*group);
    EXPECT_EQ(p->group(), group.get());
    group.reset();
    EXPECT_EQ(p->group(), nullptr);
    EXPECT_EQ(fromRawValue<SettingsGroup::ID>("shortcuts"), SettingsGroup::ID::shortcuts);
    EXPECT_EQ(fromRawValue<SettingsGroup::ID>("Shortcuts"), std::nullopt);
}

TEST(SettingsItemsTest, AssignmentTable) {
    struct Case {
        const char* name;
        bool initial;
        std::vector<bool> assigned;
        std::vector<bool> reported;
    };
    const std::vector<Case> cases{
        {"true twice from true", true, {true, true}, {true}},
        {"the first equals the initial", false, {false}, {false}},
        {"alternating", false, {true, false, false, true}, {true, false, true}},
    };
    for (const auto& c : cases) {
        std::vector<bool> calls;
        SettingsBoolItem item("t", "", c.initial,
                              [&](bool v, const SettingsBoolItem::SetBack&) { calls.push_back(v); });
        item.setIsOn(!c.initial);  // before observing: never reported
        item.setIsOn(c.initial);
        item.startObserving();
        for (bool v : c.assigned) item.setIsOn(v);
        EXPECT_EQ(calls, c.reported) << c.name;
    }

    std::vector<QString> texts;
    SettingsTextItem text("t", "", "a", [&](const QString& v) { texts.push_back(v); });
    text.startObserving();
    text.setValue("a");
    text.setValue("a");
    EXPECT_EQ(texts.size(), 2u);

    std::vector<std::int64_t> numbers;
    SettingsNumberItem number("n", "", 5, [&](std::int64_t v) { numbers.push_back(v); });
    number.startObserving();
    number.setValue(5);
    number.setValue(5);
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{5, 5}));
}

TEST(SettingsItemsTest, SetBackReturnsTheSwitchOnlyWhileTheItemLives) {
    std::vector<bool> calls;
    auto item = std::make_unique<SettingsBoolItem>("t", "", false,
                                                   [&](bool v, const SettingsBoolItem::SetBack& back) {
                                                       calls.push_back(v);
                                                       if (v) back(false);
                                                   });
    item->startObserving();
    item->setIsOn(true);
    EXPECT_TRUE(item->isOn());
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    EXPECT_FALSE(item->isOn());

    // Released before the step runs: nothing happens (ASan watches).
    calls.clear();
    item->setIsOn(true);
    item.reset();
    testsupport::spin(400);
    EXPECT_EQ(calls, (std::vector<bool>{true}));
}

TEST(SettingsItemsTest, KeyTextTable) {
    auto combo = [](bool fn, bool ctrl, bool opt, bool cmd, bool shift, std::optional<std::string> chars) {
        GlobalKeybindPreferences k;
        k.function = fn;
        k.control = ctrl;
        k.option = opt;
        k.command = cmd;
        k.shift = shift;
        k.characters = std::move(chars);
        return std::optional<GlobalKeybindPreferences>(k);
    };
    const std::vector<std::pair<SettingsShortcutItem::Shortcut, QString>> table{
        {std::nullopt, "Empty"},
        {combo(false, true, true, false, false, " "), "Alt+Super+Space"},
        {combo(false, false, true, true, false, "r"), "Ctrl+Alt+R"},
        {combo(false, true, false, false, false, "\t"), "Super+Tab"},
        {combo(true, false, false, false, true, "a"), "Shift+Fn+A"},
        {combo(false, true, true, true, false, std::nullopt), "Ctrl+Alt+Super"},
    };
    for (const auto& [shortcut, text] : table) {
        SettingsShortcutItem item("s", shortcut, {});
        EXPECT_EQ(item.description(), text);
    }
    // onChange runs first, then the description follows the new value.
    QString seen;
    SettingsShortcutItem* raw = nullptr;
    SettingsShortcutItem item("s", combo(false, false, true, true, false, "r"),
                              [&](const SettingsShortcutItem::Shortcut&) { seen = raw->description(); });
    raw = &item;
    item.startObserving();
    item.setValue(std::nullopt);
    EXPECT_EQ(seen, "Ctrl+Alt+R");
    EXPECT_EQ(item.description(), "Empty");
}

TEST(SettingsItemsTest, CapitalisedWords) {
    EXPECT_EQ(capitalisedWords("english"), "English");
    EXPECT_EQ(capitalisedWords("haitian creole"), "Haitian Creole");
    EXPECT_EQ(capitalisedWords("ALWAYS"), "Always");
}

// The catalogue as text: group, title, contents, and per list its rows
// with kind and value at opening.
std::string dump(const SettingsViewModel& model) {
    std::ostringstream out;
    for (const auto& g : model.groups()) {
        out << "group " << rawValue(g->id) << " \"" << g->title.toStdString() << "\" "
            << (g->icon.kind == SettingsGroup::Icon::Kind::image ? "image " : "symbol ")
            << g->icon.name.toStdString() << " stack " << g->viewStack().size() << "\n";
        for (const auto& content : g->selectedPage()->content()) {
            out << "  " << SettingsContent::name(content->contentType);
            auto* list = dynamic_cast<SettingsListContent*>(content.get());
            if (!list) {
                out << "\n";
                continue;
            }
            out << " \"" << list->header.col1.toStdString() << "\" \"" << list->header.col2.toStdString()
                << "\"\n";
            for (const auto& row : list->rows) {
                out << "    " << SettingsRowItem::name(row->rowType) << " \"" << row->title.toStdString()
                    << "\" = ";
                if (auto* b = dynamic_cast<SettingsBoolItem*>(row.get())) out << (b->isOn() ? "on" : "off");
                if (auto* n = dynamic_cast<SettingsNumberItem*>(row.get())) out << n->value();
                if (auto* e = dynamic_cast<SettingsEnumItem*>(row.get()))
                    out << e->value() << " of " << e->choices.size();
                if (row->rowType == SettingsRowItem::RowType::shortcut ||
                    row->rowType == SettingsRowItem::RowType::permission)
                    out << row->description().toStdString();
                out << "\n";
            }
        }
    }
    return out.str();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CatalogueFixture {
    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppConfig> config;
    explicit CatalogueFixture(bool development) {
        defaults =
            std::make_unique<platform::UserDefaults>("catalogue.test", dir.path().toStdString() + "/prefs");
        AppConfigEnvironment env;
        env.defaults = defaults.get();
        env.processEnvironment = std::map<std::string, std::string>{{"HOME", dir.path().toStdString()}};
        env.sendStoragePrefs = [](auto, auto, auto) {};
        config = std::make_unique<AppConfig>(env);
        if (development) config->setMode(AppConfig::Mode::development);
    }
};

TEST(SettingsCatalogueTest, SnapshotPerModeAndCorvaneDatabase) {
    for (bool development : {false, true}) {
        for (bool corvane : {false, true}) {
            CatalogueFixture f(development);
            SettingsServices services;
            services.corvaneDatabase = f.dir.path().toStdString() + "/Tirnel/Corvane/corvane.db";
            if (corvane) {
                std::filesystem::create_directories(services.corvaneDatabase.parent_path());
                std::ofstream(services.corvaneDatabase) << "";
            }
            SettingsViewModel model(std::nullopt, *f.config, services);
            const std::string name =
                std::string(development ? "development" : "release") + (corvane ? "-corvane" : "") + ".txt";
            const std::string path =
                (std::filesystem::path(__FILE__).parent_path() / "data" / ("catalogue-" + name)).string();
            // PILVAR_UPDATE_SNAPSHOTS=1 writes the tables anew, for review.
            if (std::getenv("PILVAR_UPDATE_SNAPSHOTS")) std::ofstream(path) << dump(model);
            const std::string expected = readFile(path);
            EXPECT_EQ(dump(model), expected) << name;
            EXPECT_EQ(model.selectedGroup()->id, SettingsGroup::ID::general);
        }
    }
}

TEST(SettingsCatalogueTest, SelectionPrefersTheRequestedGroup) {
    CatalogueFixture f(false);
    SettingsViewModel shortcuts(SettingsGroup::ID::shortcuts, *f.config, {});
    EXPECT_EQ(shortcuts.selectedGroup()->id, SettingsGroup::ID::shortcuts);
    shortcuts.select(SettingsGroup::ID::pro);
    EXPECT_EQ(shortcuts.selectedGroup()->id, SettingsGroup::ID::pro);
}

TEST(SettingsCatalogueTest, ScreenshotIntervalShownRoundedAndZeroIgnored) {
    for (auto [stored, shown] :
         std::vector<std::pair<double, std::int64_t>>{{2.5, 3}, {2.4, 2}, {-2.5, -3}}) {
        CatalogueFixture f(false);
        f.config->setScreenshotsInterval(stored);
        SettingsViewModel model(std::nullopt, *f.config, {});
        auto* list = dynamic_cast<SettingsListContent*>(
            model.group(SettingsGroup::ID::capture)->selectedPage()->content().front().get());
        auto* row = dynamic_cast<SettingsNumberItem*>(list->rows.at(2).get());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->value(), shown) << stored;
        if (stored != 2.5) continue;
        const std::string file = readFile(f.defaults->filePath());
        row->setValue(0);
        EXPECT_EQ(readFile(f.defaults->filePath()), file);
        EXPECT_EQ(f.config->screenshotsInterval(), 2.5);
        row->setValue(4);
        EXPECT_EQ(f.config->screenshotsInterval(), 4.0);
        EXPECT_EQ(f.config->recorderPreferences().at("screenshotsInterval").toDouble().value_or(0), 4.0);
    }
}

}  // namespace
}  // namespace tavrinox

namespace tavrinox {
namespace {

using Range = mnemix::FrameReaderResult::MnemixRange;

// Frame times count 1/600 s since 2001-01-01 UTC.
std::int64_t frameAt(const char* iso) {
    const auto at = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    return static_cast<std::int64_t>((at.toSecsSinceEpoch() - 978307200) * 600);
}

TEST(SettingsGeneralTilesTest, RangesTableUnderBerlinTime) {
    qputenv("TZ", "Europe/Berlin");
    tzset();
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> ranges;
        std::int64_t secs;
        int days;
    };
    const std::vector<Case> table{
        {"two on one day",
         {{"2026-03-02T09:00:00+01:00", "2026-03-02T10:00:00+01:00"},
          {"2026-03-02T15:00:00+01:00", "2026-03-02T15:30:00+01:00"}},
         5400,
         1},
        {"across midnight", {{"2026-03-02T23:00:00+01:00", "2026-03-03T01:00:00+01:00"}}, 7200, 2},
        {"three days", {{"2026-03-02T12:00:00+01:00", "2026-03-04T12:00:00+01:00"}}, 172800, 2},
        {"the DST night", {{"2026-03-29T01:00:00+01:00", "2026-03-29T04:00:00+02:00"}}, 7200, 1},
        {"no frames", {}, 0, 0},
    };
    for (const auto& c : table) {
        SettingsGeneralTilesContent content(nullptr, {});
        std::vector<Range> ranges;
        for (const auto& [first, last] : c.ranges) ranges.push_back({frameAt(first), frameAt(last), 1});
        content.takeRanges(ranges);
        EXPECT_EQ(content.totalSecs(), c.secs) << c.name;
        EXPECT_EQ(content.totalDays(), c.days) << c.name;
    }
    // The same seconds over other days count those days: a tile that saw
    // no frames first (the recording just started) and one that opened
    // later show the same days.
    struct Again {
        const char* name;
        std::vector<Range> first;
        std::vector<Range> then;
        int days;
    };
    const std::int64_t start = frameAt("2026-03-02T09:00:00+01:00");
    const std::vector<Again> again{
        {"no frames, then the first", {}, {{start, start, 0}}, 1},
        {"the same hour on two days",
         {{start, frameAt("2026-03-02T10:00:00+01:00"), 1}},
         {{frameAt("2026-03-02T23:30:00+01:00"), frameAt("2026-03-03T00:30:00+01:00"), 1}},
         2},
    };
    for (const auto& c : again) {
        SettingsGeneralTilesContent content(nullptr, {});
        content.takeRanges(c.first);
        content.takeRanges(c.then);
        EXPECT_EQ(content.totalDays(), c.days) << c.name;
    }
}

TEST(SettingsGeneralTilesTest, TextsAndTheStorageFigure) {
    EXPECT_EQ(SettingsGeneralTilesContent::daysText(-1), QString::fromUtf8("Calculating\u2026"));
    EXPECT_EQ(SettingsGeneralTilesContent::daysText(0), "0 Days");
    EXPECT_EQ(SettingsGeneralTilesContent::daysText(1), "1 Day");
    EXPECT_EQ(SettingsGeneralTilesContent::daysText(12), "12 Days");
    // The recorded time "Time Recorded" shows: minutes under an hour.
    for (auto [seconds, text] : std::vector<std::pair<std::int64_t, const char*>>{{-1, "Calculating\u2026"},
                                                                                  {0, "0 minutes"},
                                                                                  {60, "1 minute"},
                                                                                  {540, "9 minutes"},
                                                                                  {3599, "59 minutes"},
                                                                                  {3600, "1 hour"},
                                                                                  {7200, "2 hours"}})
        EXPECT_EQ(recordedTimeText(seconds), QString::fromUtf8(text)) << seconds;

    for (auto [size, measured, text, measures] :
         std::vector<std::tuple<std::uint64_t, bool, const char*, int>>{{6'000'000'000, true, "6 GB", 0},
                                                                        {0, false, "Calculating\u2026", 1},
                                                                        {0, true, "Calculating\u2026", 0}}) {
        int measurements = 0;
        SettingsGeneralSources sources;
        sources.dataFolderSize = [size = size] { return size; };
        sources.dataFolderMeasured = [measured = measured] { return measured; };
        sources.updateDataFolderSize = [&] { ++measurements; };
        SettingsGeneralTilesContent content(nullptr, sources);
        ASSERT_TRUE(testsupport::spinUntil(
            [&, size = size] { return content.totalStorage() >= 0 || measurements > 0 || !size; },
            testsupport::hangGuard));
        testsupport::spin(20);
        EXPECT_EQ(content.totalStorageText(), QString::fromUtf8(text));
        EXPECT_EQ(measurements, measures);
    }

    SettingsPermissionFlags flags;
    flags.accessibilityAllowed = flags.locationAllowed = flags.notificationAllowed =
        flags.screenRecordingAllowed = true;
    flags.microphoneAllowed = true;
    EXPECT_EQ(flags.count(), 4);
    flags.automationAllowed = SettingsAllowance::partial;
    EXPECT_EQ(flags.count(), 5);
}

}  // namespace
}  // namespace tavrinox
