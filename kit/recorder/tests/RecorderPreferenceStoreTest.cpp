// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "EventLoop.h"
#include "platform/UserDefaults.h"
#include "recorder/PreferenceData.h"
#include "recorder/views/PreferenceDataView.h"

using namespace mnemix;
using platform::DefaultsValue;
using platform::UserDefaults;
using Dictionary = PreferenceData::Dictionary;

namespace {

constexpr const char* kDomain = "Pilvar";
constexpr const char* kFolderVariable = "PILVAR_TEST_PREFERENCES_FOLDER";

// The app's side: writes the settings dictionary as the app's configuration
// does. Run only as a child of StoredChangeFromAnotherProcessShowsInTheObservingPane.
TEST(PreferenceWriterChild, DISABLED_WritesTheSettings) {
    const QString folder = qEnvironmentVariable(kFolderVariable);
    ASSERT_FALSE(folder.isEmpty());
    UserDefaults defaults(kDomain, folder.toStdString());
    ASSERT_TRUE(defaults.set(PreferenceData::defaultsKey,
                             Dictionary{{"ignoreIncognitoBrowserWindows", false}, {"captureFps", 2}}));
}

// The first tap on the pane's text.
void tap(PreferenceDataView& view) {
    auto* label = view.findChild<QLabel*>();
    ASSERT_TRUE(label);
    const QPointF inside(2, 2);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, label->mapToGlobal(inside), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(label, &release);
}

class RecorderPreferenceStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string folder() const { return dir.path().toStdString(); }

    QTemporaryDir dir;
};

TEST_F(RecorderPreferenceStore, MissingOrMalformedValuesReadAsEmptyAndTrue) {
    struct Case {
        const char* name;
        std::optional<DefaultsValue> stored;
        Dictionary loaded;
        bool ignoreIncognito;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, {}, true},
        {"a text", DefaultsValue("x"), {}, true},
        {"a list", DefaultsValue(DefaultsValue::Array{DefaultsValue(1)}), {}, true},
        {"an empty dictionary", DefaultsValue(Dictionary{}), {}, true},
        {"the setting false",
         DefaultsValue(Dictionary{{"ignoreIncognitoBrowserWindows", false}}),
         {{"ignoreIncognitoBrowserWindows", false}},
         false},
        {"the setting as text",
         DefaultsValue(Dictionary{{"ignoreIncognitoBrowserWindows", "false"}}),
         {{"ignoreIncognitoBrowserWindows", "false"}},
         true},
        {"the setting as 0",
         DefaultsValue(Dictionary{{"ignoreIncognitoBrowserWindows", 0}}),
         {{"ignoreIncognitoBrowserWindows", 0}},
         true},
    };
    UserDefaults defaults(kDomain, folder());
    for (const Case& c : cases) {
        if (c.stored)
            ASSERT_TRUE(defaults.set(PreferenceData::defaultsKey, *c.stored)) << c.name;
        else
            ASSERT_TRUE(defaults.remove(PreferenceData::defaultsKey)) << c.name;
        EXPECT_EQ(PreferenceData::loadFromDefaults(defaults), c.loaded) << c.name;
        PreferenceData data(defaults);
        EXPECT_EQ(data.recorderPreferences(), c.loaded) << c.name;
        EXPECT_EQ(data.ignoreIncognitoBrowserWindows(), c.ignoreIncognito) << c.name;
    }
}

TEST_F(RecorderPreferenceStore, TapTogglesTheSettingAndKeepsEveryOtherKey) {
    UserDefaults defaults(kDomain, folder());
    const Dictionary others{{"captureFps", 2},
                            {"blockedApps", DefaultsValue::Array{DefaultsValue("org.example.mail")}},
                            {"nested", Dictionary{{"a", 1.5}}}};
    ASSERT_TRUE(defaults.set(PreferenceData::defaultsKey, others));
    ASSERT_TRUE(defaults.set("unrelated", "kept"));

    PreferenceData data(defaults);
    PreferenceDataView view(data);
    view.show();
    EXPECT_EQ(view.text(), "ignoreIncognitoBrowserWindows: true");

    tap(view);
    EXPECT_EQ(view.text(), "ignoreIncognitoBrowserWindows: false");
    Dictionary expected = others;
    expected.emplace("ignoreIncognitoBrowserWindows", false);
    EXPECT_EQ(defaults.dictionaryValue(PreferenceData::defaultsKey), expected);

    tap(view);
    EXPECT_EQ(view.text(), "ignoreIncognitoBrowserWindows: true");
    expected.insert_or_assign("ignoreIncognitoBrowserWindows", true);
    EXPECT_EQ(defaults.dictionaryValue(PreferenceData::defaultsKey), expected);
    EXPECT_EQ(defaults.stringValue("unrelated"), "kept");
    // What a fresh reader of the file sees.
    UserDefaults other(kDomain, folder());
    EXPECT_EQ(other.dictionaryValue(PreferenceData::defaultsKey), expected);
}

TEST_F(RecorderPreferenceStore, StoredChangeFromAnotherProcessShowsInTheObservingPane) {
    UserDefaults defaults(kDomain, folder());
    PreferenceData data(defaults);
    PreferenceDataView view(data);
    view.show();
    ASSERT_TRUE(data.isObservingDefaults());
    EXPECT_EQ(view.text(), "ignoreIncognitoBrowserWindows: true");

    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(kFolderVariable, dir.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=PreferenceWriterChild.*"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const std::string out = child.readAll().toStdString();
    ASSERT_EQ(child.exitCode(), 0) << out;
    ASSERT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;

    // Within a second of the write, without any action here.
    testsupport::spin(testsupport::hangGuardMs, [&] { return !data.ignoreIncognitoBrowserWindows(); });
    EXPECT_EQ(view.text(), "ignoreIncognitoBrowserWindows: false");
    EXPECT_EQ(data.recorderPreferences(),
              (Dictionary{{"ignoreIncognitoBrowserWindows", false}, {"captureFps", 2}}));

    // Off screen the copy no longer follows.
    view.hide();
    EXPECT_FALSE(data.isObservingDefaults());
    UserDefaults app(kDomain, folder());
    ASSERT_TRUE(app.set(PreferenceData::defaultsKey, Dictionary{{"ignoreIncognitoBrowserWindows", true}}));
    testsupport::spin(300);
    EXPECT_FALSE(data.ignoreIncognitoBrowserWindows());
}

TEST_F(RecorderPreferenceStore, ReloadsWritingBackDoNotFeedEachOther) {
    // Both processes observe at once; a malformed value makes each reload
    // write back the empty dictionary.
    UserDefaults appDefaults(kDomain, folder());
    UserDefaults recorderDefaults(kDomain, folder());
    UserDefaults witness(kDomain, folder());
    PreferenceData app(appDefaults);
    PreferenceData recorder(recorderDefaults);
    app.observeDefaults();
    recorder.observeDefaults();
    // The first reloads store the empty dictionary; let every copy see it.
    testsupport::spin(300);

    int notices = 0;
    auto counting =
        witness.observe(PreferenceData::defaultsKey, [&](const auto&, const auto&) { ++notices; });
    int published = 0;
    QObject::connect(&recorder, &PreferenceData::recorderPreferencesChanged, [&] { ++published; });

    ASSERT_TRUE(appDefaults.set(PreferenceData::defaultsKey, "not a dictionary"));
    testsupport::spin(2000);

    EXPECT_EQ(witness.dictionaryValue(PreferenceData::defaultsKey), Dictionary{});
    EXPECT_EQ(recorder.recorderPreferences(), Dictionary{});
    // At most the malformed value and the empty dictionary written back (a
    // reader may see only the end state); nothing more.
    EXPECT_LE(notices, 2);
    EXPECT_LE(published, 4);

    // A toggle through one copy reaches the other once and settles.
    notices = 0;
    app.setIgnoreIncognitoBrowserWindows(false);
    testsupport::spin(2000);
    EXPECT_FALSE(recorder.ignoreIncognitoBrowserWindows());
    EXPECT_EQ(notices, 1);
}

}  // namespace
