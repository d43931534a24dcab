// test-labels: display
// The visual search window over recorded movies and a real app.db: a typed
// query shows its hits newest first as pictures of the nearest recorded
// frames with tooltips that name the hit and its distance to the frame;
// selections toggle a cell's frame; no hits, or a rejected query, title the
// window "0".

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QTemporaryDir>
#include <filesystem>

#include "../../ui/tests/UiTestSupport.h"
#include "HangGuard.h"
#include "NamedChild.h"
#include "RecordedMovies.h"
#include "db/DBStorage.h"
#include "framekit/FrameReader.h"
#include "recordings/VisualSearchController.h"
#include "recordings/views/VisualSearchView.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

using namespace tavrinox;
using namespace std::chrono_literals;
using mnemix::Date;
using testsupport::spinUntil;
namespace fs = std::filesystem;

namespace {

constexpr int width = 640, height = 400;

// Frame `i` in its own colour.
QImage picture(int i) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 60) % 360, 200, 220));
    return image;
}

class VisualSearchWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        testing::internal::CaptureStdout();
        writer = mnemix::DBStorage::open(dir.filePath("app.db").toStdString(), false);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(writer);
        const std::int64_t first =
            static_cast<std::int64_t>(std::floor(Date::now().timeIntervalSince1970()) - 60) * 600;
        for (int i = 0; i < 6; ++i) frames.push_back(first + i * 1200);
        recordingstest::record(dir.filePath("recordings").toStdString(), frames, width, height, picture);
        reader =
            std::make_unique<mnemix::FrameReader>(dir.filePath("recordings").toStdString(), nullptr, true);
        ASSERT_EQ(reader->currentResult().frames, frames);
    }

    void TearDown() override {
        if (controller) {
            controller->window()->close();
            spinUntil([&] { return !controller; }, testsupport::hangGuard);
        }
    }

    Date at(std::size_t i, double plus = 0) const {
        return Date::fromTimeIntervalSince1970(static_cast<double>(frames[i]) / 600.0 + plus);
    }

    void focused(Date startedAt, const std::string& title) {
        writer->write([&](mnemix::sql::Database& db) {
            mnemix::sql::Row::fetchAll(
                db,
                "insert into FocusedWindow (applicationName, windowTitle, startedAt) values ('Editor', ?, ?)",
                {mnemix::sql::DatabaseValue::text(title),
                 mnemix::sql::DatabaseValueConvertible<Date>::toDatabaseValue(startedAt)});
        });
    }

    void open() {
        VisualSearchServices services;
        services.frameReader = reader.get();
        services.db = mnemix::DBStorage::open(dir.filePath("app.db").toStdString(), true);
        controller = VisualSearchController2::showVisualSearchWindow(std::move(services));
        QWidget* window = controller->window();
        ASSERT_TRUE(spinUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        grid = testsupport::namedChild<tavrinox::VisualSearchView>(controller->window(), "visualSearchView")
                   ->collectionView;
    }

    // Typed into the query field, then Return.
    void query(const QString& text) {
        QLineEdit* field =
            testsupport::namedChild<tavrinox::VisualSearchView>(controller->window(), "visualSearchView")
                ->queryTextField;
        uitest::click(*field);
        ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));
        uitest::key("ctrl+a");
        uitest::key("BackSpace");
        ASSERT_TRUE(spinUntil([&] { return field->text().isEmpty(); }));
        if (!text.isEmpty()) uitest::type(text);
        ASSERT_TRUE(spinUntil([&] { return field->text() == text; }));
        uitest::key("Return");
    }

    QRect cellRect(int row) const { return grid->visualRect(controller->index(row)); }
    // What the grid reads of a cell.
    QVariant cellData(int row, int role) const { return controller->data(controller->index(row), role); }
    QString toolTip(int row) const { return cellData(row, Qt::ToolTipRole).toString(); }
    QImage image(int row) const { return cellData(row, Qt::DecorationRole).value<QImage>(); }
    bool highlighted(int row) const { return cellData(row, VisualSearchController2::highlightRole).toBool(); }

    QTemporaryDir dir;
    std::shared_ptr<mnemix::sql::DatabasePool> writer;
    std::vector<std::int64_t> frames;
    std::unique_ptr<mnemix::FrameReader> reader;
    QPointer<VisualSearchController2> controller;
    QListView* grid = nullptr;
};

TEST_F(VisualSearchWindowTest, ShowsTheHitsAsTheirNearestFramesNewestFirst) {
    focused(at(2), "quarterly report");
    focused(at(2, 0.4), "quarterly report draft");
    focused(at(5, 30), "quarterly report final");
    focused(at(0, -30), "quarterly report before the recording");
    focused(at(3), "holiday photos");
    open();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(controller->window()->geometry(), screen.adjusted(300, 300, -300, -300));
    EXPECT_TRUE(controller->window()->windowTitle().isEmpty() ||
                controller->window()->windowTitle() == QGuiApplication::applicationDisplayName());

    query("quarterly");
    ASSERT_TRUE(spinUntil([&] { return controller->window()->windowTitle() == "3"; }));
    ASSERT_EQ(controller->rowCount(), 3);
    // Newest first: after the last frame (no picture), the draft, the report.
    EXPECT_TRUE(cellData(0, Qt::ToolTipRole).isNull());
    const QString draft = toolTip(1);
    const QString report = toolTip(2);
    EXPECT_TRUE(draft.startsWith("-240\n")) << draft.toStdString();
    EXPECT_TRUE(draft.contains("quarterly report draft"));
    EXPECT_TRUE(report.startsWith("0\n")) << report.toStdString();
    EXPECT_EQ(report.toStdString(), "0\n" + controller->frameList().frames()[2].description());

    // Both show the same frame's small picture.
    ASSERT_TRUE(spinUntil([&] { return !image(1).isNull() && !image(2).isNull(); }, testsupport::hangGuard));
    EXPECT_EQ(image(1), image(2));
    EXPECT_LE(image(2).width(), VisualSearchController2::cellSize);
    testsupport::spin(300);
    EXPECT_TRUE(image(0).isNull()) << "no picture after the last frame";
    const QColor shown = image(2).pixelColor(image(2).rect().center());
    const QColor recorded = picture(2).pixelColor(10, 10);
    EXPECT_NEAR(shown.hue(), recorded.hue(), 12);
    EXPECT_EQ(cellRect(1).x() - (cellRect(0).x() + cellRect(0).width()),
              VisualSearchController2::lineSpacing);
    EXPECT_EQ(cellRect(0).size(), QSize(200, 200));

    // A selection frames a cell; another leaves the first framed; the first
    // again lets it go.
    uitest::click(*grid->viewport(), cellRect(1).center());
    ASSERT_TRUE(spinUntil([&] { return highlighted(1); }));
    uitest::click(*grid->viewport(), cellRect(2).center());
    ASSERT_TRUE(spinUntil([&] { return highlighted(2); }));
    EXPECT_TRUE(highlighted(1));
    uitest::paintedShot(*controller->window(), "VisualSearchWindowTest/hits");
    uitest::click(*grid->viewport(), cellRect(1).center());
    ASSERT_TRUE(spinUntil([&] { return !highlighted(1); }));
    EXPECT_TRUE(highlighted(2));

    query("nothingmatches");
    ASSERT_TRUE(spinUntil([&] { return controller->window()->windowTitle() == "0"; }));
    EXPECT_EQ(controller->rowCount(), 0);
    query("holiday");
    ASSERT_TRUE(spinUntil([&] { return controller->window()->windowTitle() == "1"; }));
    query("\"unbalanced");
    ASSERT_TRUE(spinUntil([&] { return controller->window()->windowTitle() == "0"; }));
    uitest::paintedShot(*controller->window(), "VisualSearchWindowTest/no-hits");
}

}  // namespace
