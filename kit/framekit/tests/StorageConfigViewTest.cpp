// test-labels: display dbus keyring
//
// The storage player under the rig: a destination added through its form
// (refusals with their alerts), synced into its local folder, and played.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUuid>
#include <QWindow>
#include <filesystem>

#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"
#include "framekit/tests/CodedMovies.h"
#include "framekit/views/StorageConfigView.h"
#include "storage/EncryptedStorage.h"
#include "storage/StorageLocationManager.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"

using namespace mnemix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::clickAt;
using testsupport::namedChild;
using testsupport::xdotool;

namespace {

void click(QWidget& widget) {
    clickAt(widget, widget.rect().center());
}

using testsupport::typeInto;

QWidget* shownDialog() {
    return testsupport::shownWindow("newConfig");
}

QMessageBox* shownAlert() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) return box;
    return nullptr;
}

}  // namespace

TEST(StorageConfigView, ADestinationAddedThroughTheFormSyncsIntoItsFolderAndPlays) {
    QTemporaryDir home;
    QTemporaryDir source;
    QTemporaryDir destinationFolder;
    const fs::path src(source.path().toStdString());
    codedmovies::writeRecording(src / "rec-a", 20, codedmovies::threeRenditions());
    codedmovies::writeRecording(src / "rec-b", 10, codedmovies::threeRenditions(),
                                codedmovies::firstPts + 100 * 600);
    const std::string name =
        "player-dest-" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toStdString();
    const QString config =
        QString(R"({"type":"encryptedDirectory","params":{"dir":"%1","key":"%2"}})")
            .arg(destinationFolder.path(), QString::fromStdString(EncryptedStorage::generateKey()));

    StorageConfigView view(home.path());
    view.resize(760, 460);
    view.move(40, 40);
    view.show();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    testsupport::spin(300);

    // Saved through the form; the config field hides its secrets.
    click(*namedChild<QPushButton>(view, "add"));
    ASSERT_TRUE(testsupport::spinUntil([] { return shownDialog() != nullptr; }));
    QWidget* dialog = shownDialog();
    EXPECT_EQ(namedChild<QLineEdit>(dialog, "name")->text(), "new");
    EXPECT_EQ(namedChild<QLineEdit>(dialog, "config")->echoMode(), QLineEdit::Password);
    typeInto(*namedChild<QLineEdit>(dialog, "name"), QString::fromStdString(name));
    typeInto(*namedChild<QLineEdit>(dialog, "config"), config);
    testsupport::spin(200);
    EXPECT_FALSE(testsupport::saveScreenshot(*dialog, "StorageConfigViewTest/new-config").empty());
    click(*namedChild<QPushButton>(dialog, "save"));
    ASSERT_TRUE(testsupport::spinUntil([] { return shownDialog() == nullptr; }));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return !testsupport::namedChildren<QToolButton>(view, ("sync-" + name).c_str()).isEmpty(); }));

    // Refused: each keeps the form open with its alert.
    struct Refusal {
        QString name;
        QString config;
        QString alert;
    };
    const Refusal refusals[] = {
        {QString::fromStdString(name), config, "name not unique"},
        {"../x", config, "invalid name"},
        {"a/b", config, "invalid name"},
        {"broken", "{not json", "invalid format "},
    };
    click(*namedChild<QPushButton>(view, "add"));
    ASSERT_TRUE(testsupport::spinUntil([] { return shownDialog() != nullptr; }));
    dialog = shownDialog();
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name.toStdString());
        typeInto(*namedChild<QLineEdit>(dialog, "name"), r.name);
        typeInto(*namedChild<QLineEdit>(dialog, "config"), r.config);
        click(*namedChild<QPushButton>(dialog, "save"));
        ASSERT_TRUE(testsupport::spinUntil([] { return shownAlert() != nullptr; }));
        QMessageBox* alert = shownAlert();
        EXPECT_EQ(alert->windowTitle(), "Error");
        EXPECT_TRUE(alert->text().startsWith(r.alert)) << alert->text().toStdString();
        // The window manager may still be placing it.
        QPointer<QMessageBox> box(alert);
        ASSERT_TRUE(testsupport::askUntil(
            [&] {
                if (box) click(*box->button(QMessageBox::Ok));
            },
            [] { return shownAlert() == nullptr; }));
        EXPECT_EQ(shownDialog(), dialog) << "the form stays";
    }
    dialog->close();
    const auto names = StorageLocationManager::global().listDestinations();
    for (const char* refused : {"../x", "a/b", "broken"})
        EXPECT_EQ(std::count(names.begin(), names.end(), refused), 0) << refused;

    // The destination holds the packed side files and small movies of both
    // folders, as the offline pass stores them.
    auto storage = StorageLocationManager::global().storage(name);
    ASSERT_TRUE(storage);
    for (const char* file : {"recordingsInfo.json", "storageInfo.json"})
        storage->write(Data{'{', '}'}, file, true, {});
    const auto pack = [&](const std::string& prefix, const std::string& pattern, const std::string& ending) {
        std::vector<Path> files;
        for (const char* folder : {"rec-a", "rec-b"})
            for (const auto& entry : fs::directory_iterator(src / folder)) {
                const std::string file = entry.path().filename().string();
                if (file.find(pattern) != std::string::npos && file.ends_with(ending))
                    files.emplace_back(entry.path().string());
            }
        ASSERT_EQ(files.size(), 2u) << pattern;
        StorageManager packer(storage->subdir(prefix), Path(src.string()));
        packer.store(packer.zipFiles(files, StorageManager::ZipCompression::deflate), true);
    };
    pack("zip-framesPts", "frames.pts", "");
    pack("zip-mouseLocations", "mouseLocations.dat", "");
    pack("zip-movieSmall", "-small-", ".mov");
    pack("zip-chunks-high-offline", "-high-", ".mov");

    // Synced with the row's button: the folder holds the recordings and the
    // marker, and the row's player lists their frames.
    click(*namedChild<QToolButton>(view, ("sync-" + name).c_str()));
    const QString folder = home.path() + "/Tirnel/StoragePlayer/" + QString::fromStdString(name);
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return QFile::exists(folder + "/.mounted"); }, testsupport::hangGuard))
        << namedChild<QLabel>(view, "message")->text().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return namedChild<QToolButton>(view, ("sync-" + name).c_str())->isEnabled() &&
               namedChild<QLabel>(view, "message")->text().isEmpty();
    })) << namedChild<QLabel>(view, "message")->text().toStdString();
    EXPECT_TRUE(QFile::exists(folder + "/rec-a/frames.pts"));
    EXPECT_TRUE(QFile::exists(folder + "/rec-b/mouseLocations.dat"));
    EXPECT_TRUE(QFile::exists(folder + "/rec-b/movie-small-96x54.mov"));
    auto* list = namedChild<QListWidget>(view, "storages");
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->data(Qt::UserRole).toString().toStdString() == name)
            clickAt(*list->viewport(), list->visualItemRect(list->item(row)).center() + QPoint(40, 0));
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return !testsupport::namedChildren<QLabel>(view, "counter").isEmpty(); }));
    EXPECT_TRUE(testsupport::spinUntil([&] {
        return namedChild<QLabel>(view, "counter")->text().endsWith("/30");
    })) << namedChild<QLabel>(view, "counter")->text().toStdString();
    // Its first frame, from the synced movies.
    EXPECT_TRUE(testsupport::spinUntil([&] {
        const auto image = view.findChild<FramePlayer*>()->getImage();
        return image && codedmovies::decodedIndex(*image) == 0;
    }));
    testsupport::spin(500);
    EXPECT_FALSE(testsupport::saveScreenshot(view, "StorageConfigViewTest/synced").empty());
    StorageLocationManager::global().removeDestination(name);
    StorageLocationManager::global().save();
}
