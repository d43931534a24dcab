// test-labels: display slow
// The tag creation form over moments the real recorder stored: it opens
// filled from the moment, real input changes the note and the kind, and
// the row read back from app.db keeps the moment's own type unless the
// user chose another kind, and every data entry but the note. The form
// closes and "newTaggedMoment" is posted only once the recorder stored the
// change; a refusal or a missing link keeps it open with the reason.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <map>
#include <nlohmann/json.hpp>

#include "../../capture/tests/RecorderTagsFixture.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "common/NotificationCenter.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"
#include "tags/folders/FolderManager.h"
#include "tags/popover/TagCreationRepresentation.h"
#include "ui/TextViews.h"

using namespace std::chrono_literals;
using mnemix::TaggedMoment;
using tavrinox::TagCreationRepresentation;
using testsupport::namedChild;

namespace {

using Data = std::optional<TaggedMoment::DataMap>;

class TagCreationRepresentationTest : public testsupport::RecorderTagsFixture {
protected:
    void SetUp() override {
        RecorderTagsFixture::SetUp();
        if (!HasFatalFailure()) shareFolders();
        posted_ = mnemix::NotificationCenter::defaultCenter().addObserver(
            "newTaggedMoment", [this](const mnemix::Notification&) { ++posts_; });
    }

    // Every stored moment by its date in whole seconds since 1970.
    std::map<std::int64_t, TaggedMoment> rows() const {
        std::map<std::int64_t, TaggedMoment> out;
        auto pool = mnemix::DBStorage::open(root / "app.db", true);
        if (!pool) return out;
        pool->read([&](mnemix::sql::Database& db) {
            for (const auto& row : mnemix::sql::Row::fetchAll(db, "select * from TaggedMoment")) {
                TaggedMoment moment(row);
                out.emplace(std::llround(moment.date.timeIntervalSince1970()), moment);
            }
        });
        return out;
    }

    // Stores a moment through the recorder and gives it back with its id.
    TaggedMoment stored(std::int64_t second, std::string type, Data data,
                        std::optional<QUuid> folderId = std::nullopt) {
        TaggedMoment moment(mnemix::Date::fromTimeIntervalSince1970(double(second)), std::move(type),
                            folderId, std::move(data));
        nlohmann::json json;
        to_json(json, moment);
        std::optional<bool> ok;
        link->saveTaggedMoment(json,
                               [&](bool stored, tavrinox::RequestError error) { ok = stored && !error; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return ok.has_value(); }, testsupport::hangGuard));
        EXPECT_EQ(ok, true);
        const auto all = rows();
        const auto found = all.find(second);
        EXPECT_NE(found, all.end()) << fakerecorder::readAll(output);
        return found == all.end() ? moment : found->second;
    }

    // The form as a window of its own, active, with `closed` set when it
    // asks to be hidden.
    void open(const TaggedMoment& moment) {
        closed_ = false;
        tavrinox::TagCreationRepresentationServices services;
        services.recorder = [this] { return link; };
        form_ = std::make_unique<TagCreationRepresentation>(
            moment, [this](bool visible) { closed_ = !visible; }, services);
        form_->setWindowTitle("Tag editor");
        form_->move(200, 150);
        form_->show();
        ASSERT_TRUE(testsupport::askUntil(
            [&] {
                form_->raise();
                form_->activateWindow();
            },
            [&] { return form_->isActiveWindow(); }));
        testsupport::spin(200);
    }

    void click(const char* name) {
        auto* widget = namedChild<QWidget>(form_, name);
        testsupport::clickAt(*widget, widget->rect().center());
        testsupport::spin(200);
    }

    // Replaces the note by typing; an empty text clears it.
    void retypeNote(const std::string& text) {
        click("noteField");
        auto* field = namedChild<QPlainTextEdit>(form_, "noteField");
        ASSERT_TRUE(testsupport::spinUntil([&] { return field->hasFocus(); }, testsupport::hangGuard));
        ASSERT_TRUE(testsupport::xdotool({"key", "ctrl+a", "BackSpace"}));
        if (!text.empty()) {
            ASSERT_TRUE(testsupport::xdotool({"type", "--delay", "30", QString::fromStdString(text)}));
        }
        ASSERT_TRUE(testsupport::spinUntil([&] { return field->toPlainText().toStdString() == text; },
                                           testsupport::hangGuard));
    }

    // Picks a kind from the type list by its row.
    void chooseKind(int row) {
        click("selectTag");
        auto* types = namedChild<tavrinox::TagTypeController>(form_, "TagTypeController");
        ASSERT_TRUE(testsupport::spinUntil([&] { return types->isVisible(); }, testsupport::hangGuard));
        QListView* table = types->tableView;
        testsupport::clickAt(*table->viewport(), table->visualRect(table->model()->index(row, 0)).center());
        ASSERT_TRUE(testsupport::spinUntil([&] { return !types->isVisible(); }, testsupport::hangGuard));
    }

    // Files the moment into a top-level folder through the folder page.
    void chooseFolder(const char* name) {
        click("selectFolder");
        QWidget* row = nullptr;
        ASSERT_TRUE(testsupport::spinUntil([&] { return (row = shownRow("topFolderItem", name)); },
                                           testsupport::hangGuard));
        testsupport::clickAt(*row, row->rect().center());
        QWidget* fileHere = nullptr;
        ASSERT_TRUE(testsupport::spinUntil([&] { return (fileHere = shownRow("fileHere", nullptr)); },
                                           testsupport::hangGuard));
        testsupport::clickAt(*fileHere, fileHere->rect().center());
        ASSERT_TRUE(testsupport::spinUntil([&] { return text("folderLabel") == QString("File to ") + name; },
                                           testsupport::hangGuard));
    }

    // The shown child of the form of that name, with that folder name when
    // one is given.
    QWidget* shownRow(const char* objectName, const char* folderName) const {
        for (auto* row : form_->findChildren<QWidget*>(QString::fromLatin1(objectName))) {
            if (!row->isVisible()) continue;
            if (!folderName) return row;
            auto* label = row->findChild<QLabel*>(QStringLiteral("folderName"));
            if (label && label->text() == QLatin1String(folderName)) return row;
        }
        return nullptr;
    }

    QString text(const char* name) { return namedChild<QLabel>(form_, name)->text(); }

    void shot(const std::string& name) {
        testsupport::spin(250);
        testsupport::saveScreenshot(*form_, "TagCreationRepresentationTest/" + name);
    }

    std::unique_ptr<TagCreationRepresentation> form_;
    std::shared_ptr<void> posted_;
    int posts_ = 0;
    bool closed_ = false;
};

}  // namespace

TEST_F(TagCreationRepresentationTest, SavingKeepsTheTypeAndTheOtherDataOfTheStoredMoment) {
    if (HasFatalFailure()) return;
    const mnemix::Folder receipts = madeFolder("Receipts", std::nullopt);
    const mnemix::Folder work = madeFolder("Work", std::nullopt);
    const QUuid deleted = QUuid::createUuid();
    struct Case {
        const char* name;
        std::string type;
        Data data;
        std::optional<QUuid> folderId;
        // What the form shows when it opens.
        QString kindLabel;
        std::string shownNote;
        QString folderLabel;
        // The input: a new note (none: left alone) and a row of the type list.
        std::optional<std::string> note;
        std::optional<int> kindRow;
        const char* pickFolder;
        // The row read back.
        std::string savedType;
        Data savedData;
        std::optional<QUuid> savedFolder;
    };
    using M = TaggedMoment::DataMap;
    const M reminder{{"notes", "call mum"}, {"remindAt", "1800000000.0"}};
    const auto none = std::nullopt;
    // clang-format off
    const Case cases[] = {
        {"shopping-unchanged", "tag:shopping", M{{"title", "Milk"}}, receipts.id,
         "Purchase", "", "File to Receipts", none, none, nullptr,
         "tag:shopping", M{{"title", "Milk"}}, receipts.id},
        {"reminder-note", "tag:reminder", reminder, none,
         "Tag", "call mum", "No folder", "call dad", none, nullptr,
         "tag:reminder", M{{"notes", "call dad"}, {"remindAt", "1800000000.0"}}, none},
        {"reminder-folder", "tag:reminder", reminder, receipts.id,
         "Tag", "call mum", "File to Receipts", none, none, "Work",
         "tag:reminder", reminder, work.id},
        {"call-note-cleared", "tag:call", M{{"typeLabel", "Video Call"}, {"notes", "standup"}}, receipts.id,
         "Tag", "standup", "File to Receipts", "", none, nullptr,
         "tag:call", M{{"typeLabel", "Video Call"}}, receipts.id},
        {"screenshot-note-and-folder", "tag:moment", none, none,
         "Tag", "", "No folder", "  hello  ", none, "Work",
         "tag:moment", M{{"notes", "hello"}}, work.id},
        {"install-deleted-folder", "tag:install", none, deleted,
         "Tag", "", "No folder", none, none, nullptr,
         "tag:install", none, none},
        {"update-empty-note", "tag:update", M{{"version", "2.1"}}, none,
         "Tag", "", "No folder", "", none, nullptr,
         "tag:update", M{{"version", "2.1"}}, none},
        {"unknown-type", "tag:someday", none, none,
         "Tag", "", "No folder", none, none, nullptr,
         "tag:someday", none, none},
        // A kind the user picks is stored, over a reminder too.
        {"like-to-want", "tag:like", M{{"notes", "nice"}}, none,
         "Like", "nice", "No folder", none, 3, nullptr,
         "tag:want", M{{"notes", "nice"}}, none},
        {"reminder-to-todo", "tag:reminder", reminder, none,
         "Tag", "call mum", "No folder", none, 4, nullptr,
         "tag:todo", reminder, none},
    };
    // clang-format on
    std::int64_t second = 1700000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TaggedMoment original = stored(++second, c.type, c.data, c.folderId);
        ASSERT_TRUE(original.id);
        open(original);
        EXPECT_EQ(text("actionLabel"), c.kindLabel);
        EXPECT_EQ(namedChild<QPlainTextEdit>(form_, "noteField")->toPlainText().toStdString(), c.shownNote);
        EXPECT_EQ(text("folderLabel"), c.folderLabel);
        if (std::string(c.name) == "call-note-cleared") shot("opened-with-folder");
        if (c.note) retypeNote(*c.note);
        if (c.kindRow) chooseKind(*c.kindRow);
        if (c.pickFolder) chooseFolder(c.pickFolder);
        if (std::string(c.name) == "screenshot-note-and-folder") shot("note-and-folder-changed");
        const int postsBefore = posts_;
        click("save");
        ASSERT_TRUE(testsupport::spinUntil([&] { return closed_; }, testsupport::hangGuard))
            << fakerecorder::readAll(output);
        EXPECT_EQ(posts_, postsBefore + 1);
        const TaggedMoment saved = rows().at(second);
        EXPECT_EQ(saved.id, original.id) << "the row is replaced, not added";
        EXPECT_EQ(saved.type, c.savedType);
        EXPECT_EQ(saved.data, c.savedData);
        EXPECT_EQ(saved.folderId, c.savedFolder);
        EXPECT_FALSE(namedChild<QLabel>(form_, "saveFailure")->isVisible());
    }
    EXPECT_EQ(rows().size(), std::size(cases));
}

TEST_F(TagCreationRepresentationTest, AChangeTheRecorderDidNotStoreKeepsTheFormOpenWithTheReason) {
    if (HasFatalFailure()) return;
    const TaggedMoment original =
        stored(1700000100, "tag:reminder", TaggedMoment::DataMap{{"notes", "pay rent"}, {"remindAt", "1.0"}});
    ASSERT_TRUE(original.id);
    const auto unchanged = [&] {
        const TaggedMoment row = rows().at(1700000100);
        return row.type == original.type && row.data == original.data;
    };

    // Cancel changes nothing.
    open(original);
    retypeNote("gone");
    click("cancel");
    ASSERT_TRUE(testsupport::spinUntil([&] { return closed_; }, testsupport::hangGuard));
    testsupport::spin(500);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(posts_, 0);

    // The recorder refuses the write: app.db aborts every change of the row.
    auto writable = appDBWriter();
    writable->write([](mnemix::sql::Database& db) {
        db.execute(
            "CREATE TRIGGER refuseEdit BEFORE UPDATE ON TaggedMoment BEGIN SELECT RAISE(ABORT, 'no'); END");
    });
    open(original);
    retypeNote("pay rent today");
    click("save");
    auto* failure = namedChild<QLabel>(form_, "saveFailure");
    ASSERT_TRUE(testsupport::spinUntil([&] { return failure->isVisible(); }, testsupport::hangGuard));
    EXPECT_EQ(failure->text(), "Not saved: the recorder did not store it.");
    shot("recorder-refused");
    testsupport::spin(500);
    EXPECT_FALSE(closed_);
    EXPECT_EQ(posts_, 0);
    EXPECT_TRUE(unchanged());

    // Without a recorder link nothing is sent and the form says so.
    link.reset();
    click("save");
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return failure->text() == "Not saved: No recorder connection."; }, testsupport::hangGuard));
    EXPECT_FALSE(closed_);
    EXPECT_EQ(posts_, 0);

    // Once the recorder stores it again, the same form saves and closes.
    link = recorder.link;
    writable->write([](mnemix::sql::Database& db) { db.execute("DROP TRIGGER refuseEdit"); });
    click("save");
    ASSERT_TRUE(testsupport::spinUntil([&] { return closed_; }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    EXPECT_EQ(posts_, 1);
    const TaggedMoment saved = rows().at(1700000100);
    EXPECT_EQ(saved.type, "tag:reminder");
    EXPECT_EQ(saved.data, (TaggedMoment::DataMap{{"notes", "pay rent today"}, {"remindAt", "1.0"}}));
}
