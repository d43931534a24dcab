// test-labels: display
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrlQuery>

#include "../../../tests/support/FakeChatServer.h"
#include "../../recordings/tests/RecordedMovies.h"
#include "../../tests/NoDesktopPolicy.h"
#include "../../timeline/launcher/tests/HiddenTimeline.h"
#include "../../ui/tests/UiTestSupport.h"
#include "HangGuard.h"
#include "NamedChild.h"
#include "config/AppConfig.h"
#include "db/DBStorage.h"
#include "dock/DockModeManager.h"
#include "framekit/FrameReader.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "overview/DailyOverview.h"
#include "overview/DailyOverviewTexts.h"
#include "overview/UnsplashClient.h"
#include "platform/UserDefaults.h"
#include "sql/DatabasePool.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/launcher/MnemixModeLauncher.h"
#include "timeline/window/MnemixModeWindow.h"
#include "ui/LayerViews.h"
#include "ui/OverviewLocationCell.h"
#include "ui/PlayOverviewButton.h"

namespace {

using namespace tavrinox;
using namespace std::chrono_literals;
using mnemix::Date;
using testsupport::spinUntil;

std::int64_t ticks(Date date) {
    return static_cast<std::int64_t>(date.timeIntervalSince1970() * 600.0);
}

// The place cells in their order (the cell has no meta-object of its own,
// so findChildren would match every widget).
std::vector<OverviewLocationCell*> placeCells(QWidget* stack) {
    std::vector<OverviewLocationCell*> cells;
    for (auto* child : stack->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* cell = dynamic_cast<OverviewLocationCell*>(child)) cells.push_back(cell);
    return cells;
}

QString fullDate(Date date, int days = 0) {
    const auto ms = static_cast<qint64>(date.timeIntervalSince1970() * 1000.0);
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).date().addDays(days), QLocale::LongFormat);
}

// A recorded day: movies of today's first minutes in a recordings folder,
// the input counts and a visited place in app.db, read by a real frame
// reader, timeline and floating button.
class DailyOverviewWindowTest : public testing::Test {
protected:
    static constexpr int frameCount = 432;  // 10 s at 32x

    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(dir.isValid());
        today = tavrinox::startOfDay(Date::now());
        // Three days back a few frames too, the two days between empty.
        earlierDay = tavrinox::startOfDay(today.addingTimeInterval(-3 * 86400.0 + 12 * 3600));
        for (int i = 0; i < 20; ++i) allTimes.push_back(ticks(earlierDay.addingTimeInterval(3600 + 2 * i)));
        for (int i = 0; i < frameCount; ++i) times.push_back(ticks(today.addingTimeInterval(60 + 2 * i)));
        const auto picture = [](int i) {
            QImage picture(320, 180, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv((i * 3) % 360, 160, 200));
            return picture;
        };
        // A movie of each day, as the recorder starts a new one after a pause.
        recordingstest::record(path("recordings"), allTimes, 320, 180, picture, "earlier");
        recordingstest::record(path("recordings"), times, 320, 180, picture);
        allTimes.insert(allTimes.end(), times.begin(), times.end());
        reader = std::make_unique<mnemix::FrameReader>(path("recordings"), nullptr, true);
        ASSERT_EQ(reader->currentResult().frames.size(), allTimes.size());

        testing::internal::CaptureStdout();
        db = mnemix::DBStorage::open(path("app.db"), false);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(db);
        db->write([&](mnemix::sql::Database& d) {
            // Thirteen ten-minute parts with input: 130 minutes.
            for (int part = 0; part < 13; ++part)
                d.execute("INSERT INTO UserInputEventsBy10Min (date, count) VALUES (?, 4)",
                          {today.addingTimeInterval(600.0 * part)});
        });

        defaults = std::make_unique<platform::UserDefaults>("overview.test", path("config"));
        AppConfigEnvironment environment;
        environment.defaults = defaults.get();
        environment.processEnvironment =
            std::map<std::string, std::string>{{"XDG_CONFIG_HOME", path("config")}};
        config = std::make_unique<AppConfig>(std::move(environment));
        config->setOpenInWindow(true);
        dock = std::make_unique<DockModeManager>(policy, mnemix::makeQtMainTimer);

        auto made = timelinetest::makeHiddenTimeline(*config, *dock, [this] { return reader.get(); });
        timeline = std::move(made.controller);
        timelineWindow = std::move(made.window);
        MnemixModeLauncher::Services launcherServices;
        launcherServices.controller = timeline.get();
        launcherServices.openInWindow = [this] { return config->openInWindow(); };
        launcher = std::make_unique<MnemixModeLauncher>(std::move(launcherServices));

        OverlayServices overlayServices;
        overlayServices.config = config.get();
        overlayServices.defaults = defaults.get();
        overlayServices.closeDailyOverviewPopup = [this] {
            if (overview) overview->closePopup();
        };
        overlay = OverlayViewController::create(std::move(overlayServices));
        ASSERT_TRUE(uitest::showAndWait(*overlay->overlayWindow()));
    }

    void TearDown() override {
        overview.reset();
        if (timeline->mnemixWindow()->isVisible()) timeline->quit();
        overlay.reset();
    }

    void makeOverview(std::shared_ptr<UnsplashClient> photos = nullptr) {
        DailyOverviewServices services;
        services.floatingButton = [this] { return overlay.get(); };
        services.photoClient = std::move(photos);
        services.launcher = launcher.get();
        services.frameReader = [this] { return reader.get(); };
        services.activityDatabase = db;
        services.pick = [](std::size_t) { return std::size_t(0); };
        // Noon of the recorded day: a case that runs across midnight keeps
        // its "today".
        services.now = [this] { return today.addingTimeInterval(12 * 3600); };
        overview = std::make_unique<DailyOverview>(std::move(services));
    }

    void addPlace(const char* id, const char* name, const char* alias, const char* city, double hour) {
        db->write([&](mnemix::sql::Database& d) {
            d.execute(
                "INSERT INTO VisitedLocation (id, lastVisitAt, name, alias, city) VALUES (?, ?, ?, ?, ?)",
                {std::string(id), today.addingTimeInterval(3600 * hour), std::string(name),
                 std::string(alias), std::string(city)});
        });
    }

    // The popup from today's data, as the menu row and the evening's timer
    // open it.
    DailyOverviewPopup* openPopup() {
        overview->showToday();
        EXPECT_TRUE(spinUntil([&] { return overview->popup() && overview->popup()->isVisible(); }));
        return overview->popup();
    }

    // Play on the floating button, with the real pointer.
    DailyOverviewWindow* openWindow() {
        PlayOverviewButton* play = overlay->playOverviewButton();
        EXPECT_TRUE(spinUntil([&] { return play->isVisible(); }));
        uitest::click(*play);
        EXPECT_TRUE(spinUntil([&] { return overview->window() && overview->window()->isVisible(); }));
        DailyOverviewWindow* window = overview->window();
        if (window) uitest::showAndWait(*window);
        return window;
    }

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    QTemporaryDir dir;
    Date today;
    Date earlierDay;
    // Today's frames; all frames, the earlier day's first.
    std::vector<std::int64_t> times;
    std::vector<std::int64_t> allTimes;
    std::unique_ptr<mnemix::FrameReader> reader;
    std::shared_ptr<mnemix::sql::DatabasePool> db;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppConfig> config;
    NoDesktopPolicy policy;
    std::unique_ptr<DockModeManager> dock;
    std::unique_ptr<MnemixModeController> timeline;
    std::unique_ptr<MnemixModeWindow> timelineWindow;
    std::unique_ptr<MnemixModeLauncher> launcher;
    std::unique_ptr<OverlayViewController> overlay;
    std::unique_ptr<DailyOverview> overview;
};

TEST_F(DailyOverviewWindowTest, PlainDayPopupWindowNavigationPlayAndFinish) {
    // Newest first.
    addPlace("home", "Rua 5", "Home", "Porto", 1);
    addPlace("harbour", "Old Harbour", "", "Porto", 2);
    makeOverview();
    DailyOverviewPopup* popup = openPopup();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->controller()->durationLabel()->text(), "It takes only 0:10 minutes");
    EXPECT_TRUE(overlay->mnemixButton()->isHidden());
    EXPECT_TRUE(overlay->playOverviewButton()->isVisible());
    EXPECT_TRUE(testsupport::namedChild<MnemixSearchRingView>(overlay->view(), "focusRing")->isVisible());
    // Above the floating button.
    EXPECT_LT(popup->geometry().bottom(), overlay->overlayWindow()->geometry().center().y());
    ASSERT_TRUE(uitest::showAndWait(*popup));
    popup->repaint();
    QApplication::processEvents();
    uitest::screenShot("DailyOverviewPlain/popup");

    DailyOverviewWindow* window = openWindow();
    ASSERT_TRUE(window);
    DailyOverviewController* view = window->controller();
    EXPECT_FALSE(overview->popup());
    EXPECT_TRUE(overlay->mnemixButton()->isVisible());
    EXPECT_FALSE(overlay->playOverviewButton()->isVisible());
    // Without a photo the window is as large as its summary, no more: its
    // buttons stand right under the places.
    EXPECT_EQ(window->size(), window->sizeHint());
    const QSize screenSized = dailyoverview::windowSize(QGuiApplication::primaryScreen()->geometry().size());
    EXPECT_LT(window->width(), screenSized.width() / 2);
    EXPECT_LT(window->height(), screenSized.height() / 2);
    EXPECT_LT(
        window->height() - view->playButton()->mapTo(window, QPoint(0, view->playButton()->height())).y(),
        100);
    // Play in the middle, though Next is hidden on today.
    EXPECT_NEAR(view->playButton()->mapTo(window, view->playButton()->rect().center()).x(),
                window->width() / 2, 2);
    EXPECT_EQ(testsupport::namedChild<QLabel>(view, "hoursLabel")->text(), "2.2 hour(s)");
    // What the hours count; a recorded day with places needs no word more.
    EXPECT_EQ(testsupport::namedChild<QLabel>(view, "activityNote")->text(), "at the keyboard and mouse");
    EXPECT_FALSE(testsupport::namedChild<QLabel>(view, "dayNote")->isVisible());
    EXPECT_EQ(testsupport::namedChild<QLabel>(view, "dayLabel")->text(), fullDate(today));
    // The nearest recorded day, not the empty day before.
    EXPECT_EQ(view->previousButton()->text(), QString::fromUtf8("❮❮ ") + fullDate(earlierDay));
    EXPECT_FALSE(view->nextButton()->isVisible());
    const auto cells = placeCells(testsupport::namedChild<QWidget>(view, "locationStack"));
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0]->label()->text(), "Old Harbour");  // an empty alias shows the name
    EXPECT_EQ(cells[1]->label()->text(), "Home");
    // No photo service: the plain background and no credit.
    EXPECT_FALSE(view->background()->image());
    EXPECT_TRUE(testsupport::namedChild<QLabel>(view, "photoCredit")->text().isEmpty());
    uitest::paintedShot(*window, "DailyOverviewPlain/summary");

    // The recorded day before, from its button, past the two empty days:
    // Next shows today's date; no earlier day is offered; the frames stay.
    uitest::click(*view->previousButton());
    ASSERT_TRUE(spinUntil(
        [&] { return testsupport::namedChild<QLabel>(view, "dayLabel")->text() == fullDate(earlierDay); }));
    EXPECT_EQ(testsupport::namedChild<QLabel>(view, "hoursLabel")->text(), "0.0 hour(s)");
    EXPECT_TRUE(placeCells(testsupport::namedChild<QWidget>(view, "locationStack")).empty());
    EXPECT_TRUE(testsupport::namedChild<QLabel>(view, "dayNote")->text().startsWith("No places"));
    uitest::paintedShot(*window, "DailyOverviewPlain/summary-day-before");
    EXPECT_TRUE(view->nextButton()->isVisible());
    EXPECT_EQ(view->nextButton()->text(), fullDate(today) + QString::fromUtf8("  ❯❯"));
    EXPECT_FALSE(view->previousButton()->isVisible());
    EXPECT_NEAR(view->playButton()->mapTo(window, view->playButton()->rect().center()).x(),
                window->width() / 2, 2);
    EXPECT_EQ(view->data->frames, allTimes);
    // Another opening while the window is open keeps its day.
    DailyOverviewData other;
    other.date = today;
    overview->show(std::nullopt, std::nullopt, other);
    EXPECT_EQ(overview->window(), window);
    EXPECT_EQ(testsupport::namedChild<QLabel>(view, "dayLabel")->text(), fullDate(earlierDay));
    uitest::click(*view->nextButton());
    ASSERT_TRUE(spinUntil(
        [&] { return testsupport::namedChild<QLabel>(view, "dayLabel")->text() == fullDate(today); }));

    // Play hands the day's frames to the timeline; its quit brings the
    // window back with the finish view.
    uitest::click(*view->playButton());
    ASSERT_TRUE(spinUntil([&] { return timeline->mnemixWindow()->isVisible(); }, testsupport::hangGuard));
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(timeline->mode().asPlayback());
    EXPECT_EQ(timeline->mode().asPlayback()->frames, times);
    EXPECT_EQ(timeline->mode().asPlayback()->since, today);
    spinUntil([&] {
        auto* handle = timeline->mnemixWindow()->windowHandle();
        return handle && handle->isExposed();
    });
    timeline->mnemixWindow()->repaint();
    QApplication::processEvents();
    uitest::screenShot("DailyOverviewPlain/playing");
    if (auto* close = timeline->view()->findChild<QWidget*>("closeButton");
        close && timeline->mnemixWindow()->isVisible())
        uitest::click(*close);
    ASSERT_TRUE(spinUntil(
        [&] {
            return window->isVisible() &&
                   testsupport::namedChild<QWidget>(view, "finishContrainer")->isVisible();
        },
        testsupport::hangGuard));
    EXPECT_FALSE(timeline->mnemixWindow()->isVisible());
    EXPECT_FALSE(testsupport::namedChild<QWidget>(view, "summaryContainer")->isVisible());
    uitest::showAndWait(*window);
    uitest::paintedShot(*window, "DailyOverviewPlain/finish");

    uitest::click(*testsupport::namedChild<QPushButton>(view, "replayButton"));
    ASSERT_TRUE(
        spinUntil([&] { return testsupport::namedChild<QWidget>(view, "summaryContainer")->isVisible(); }));
    EXPECT_FALSE(testsupport::namedChild<QWidget>(view, "finishContrainer")->isVisible());
    view->showFinish();
    uitest::click(*view->closeButton());
    EXPECT_TRUE(spinUntil([&] { return !overview->window(); }));
}

TEST_F(DailyOverviewWindowTest, CancelRestoresTheButtonAndOnePopupAtATime) {
    makeOverview();
    DailyOverviewPopup* popup = openPopup();
    ASSERT_TRUE(popup);
    overview->showToday();
    QApplication::processEvents();
    EXPECT_EQ(overview->popup(), popup);
    uitest::click(*testsupport::namedChild<QPushButton>(popup->controller(), "cancelButton"));
    ASSERT_TRUE(spinUntil([&] { return !overview->popup(); }));
    EXPECT_TRUE(overlay->mnemixButton()->isVisible());
    EXPECT_FALSE(overlay->playOverviewButton()->isVisible());
    EXPECT_FALSE(overview->window());
    // Another popover of the button replaces it.
    ASSERT_TRUE(openPopup());
    overlay->popoverAnchor();
    EXPECT_TRUE(spinUntil([&] { return !overview->popup(); }));
    EXPECT_TRUE(overlay->mnemixButton()->isVisible());
}

// The photo service on this machine: the search answers one photo whose
// address is served here too.
TEST_F(DailyOverviewWindowTest, PhotoFromTheServiceWithItsCredit) {
    testsupport::FakeChatServer server;
    const QString base = "http://127.0.0.1:" + QString::number(server.port());
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(QColor(30, 110, 160));
    QPainter(&picture).fillRect(0, 240, 640, 120, QColor(230, 180, 90));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const nlohmann::json photo = nlohmann::json::parse(R"({
      "id": "p1", "width": 640, "height": 360, "color": "#1E6EA0", "likes": 3,
      "urls": {"regular": ")" + (base + "/photo-regular").toStdString() +
                                                       R"("},
      "links": {"html": "https://photos.example/p1"},
      "user": {"id": "u1", "username": "x", "name": "<b>x</b><img src=\"file:///etc/hostname\">",
               "total_likes": 0, "total_photos": 1, "total_collections": 0,
               "profile_image": {}}
    })");
    server.fallback = [&](const testsupport::FakeChatServer::Request& request) {
        testsupport::FakeChatServer::Answer answer;
        if (request.target.startsWith("/photo-regular")) {
            answer.headers = {{"Content-Type", "image/png"}};
            answer.plainBody = png;
        } else {
            answer.plainBody = QByteArray::fromStdString(nlohmann::json{{"results", {photo}}}.dump());
        }
        return answer;
    };
    makeOverview(std::make_shared<UnsplashClient>(base.toStdString(), std::string(64, 'c')));
    DailyOverviewPopup* popup = openPopup();
    ASSERT_TRUE(popup);
    ASSERT_TRUE(spinUntil([&] { return popup->backgroundImage.has_value(); }, testsupport::hangGuard));
    ASSERT_GE(server.requests.size(), 2u);
    // No places that day: the search asks for "city".
    const QUrl search("http://host" + QString::fromUtf8(server.requests[0].target));
    EXPECT_EQ(search.path(), "/search/photos");
    EXPECT_EQ(QUrlQuery(search).queryItemValue("query"), "city");

    DailyOverviewWindow* window = openWindow();
    ASSERT_TRUE(window);
    DailyOverviewController* view = window->controller();
    ASSERT_TRUE(view->background()->image());
    EXPECT_EQ(view->background()->image()->pixelColor(10, 10), QColor(30, 110, 160));
    // A photo fills a window the screen's size.
    EXPECT_EQ(window->size(), dailyoverview::windowSize(QGuiApplication::primaryScreen()->geometry().size()));
    // The photographer's texts show as text: no markup, no picture loaded.
    QTextDocument credit;
    credit.setHtml(testsupport::namedChild<QLabel>(view, "photoCredit")->text());
    EXPECT_EQ(credit.toPlainText(), "Photo by <b>x</b><img src=\"file:///etc/hostname\"> on Unsplash");
    EXPECT_TRUE(testsupport::namedChild<QLabel>(view, "photoCredit")->openExternalLinks());
    EXPECT_TRUE(testsupport::namedChild<QLabel>(view, "photoCredit")
                    ->text()
                    .contains("https://unsplash.com/@x?utm_source=tavrinox&amp;utm_medium=referral"));
    uitest::paintedShot(*window, "DailyOverviewPhoto/summary");

    // A day before keeps the photo and the credit.
    uitest::click(*view->previousButton());
    ASSERT_TRUE(spinUntil(
        [&] { return testsupport::namedChild<QLabel>(view, "dayLabel")->text() == fullDate(earlierDay); }));
    EXPECT_TRUE(view->background()->image());
    EXPECT_EQ(window->photoCredit()->username, "x");
}

// Holds each request until the test answers it: a photo that arrives late.
struct HeldServer {
    QTcpServer server;
    std::vector<QPointer<QTcpSocket>> waiting;
    HeldServer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (auto* socket = server.nextPendingConnection()) waiting.emplace_back(socket);
        });
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server.serverPort()); }
    void answer(const QByteArray& type, const QByteArray& body) {
        for (auto& socket : waiting)
            if (socket)
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        waiting.clear();
    }
};

// The popup has gone and the window is open when the photo comes: the
// window takes it and its credit.
TEST_F(DailyOverviewWindowTest, ALatePhotoReachesTheOpenWindow) {
    testsupport::FakeChatServer search;
    HeldServer images;
    const nlohmann::json photo = nlohmann::json::parse(R"({"id": "p3", "width": 4, "height": 4,
      "color": "#804020", "likes": 1, "urls": {"regular": ")" +
                                                       images.base() + R"(/late"}, "links": {},
      "user": {"id": "u", "username": "late_one", "first_name": "Ana", "total_likes": 0, "total_photos": 1,
               "total_collections": 0, "profile_image": {}}})");
    search.fallback = [&](const testsupport::FakeChatServer::Request&) {
        testsupport::FakeChatServer::Answer answer;
        answer.plainBody = QByteArray::fromStdString(nlohmann::json{{"results", {photo}}}.dump());
        return answer;
    };
    makeOverview(std::make_shared<UnsplashClient>("http://127.0.0.1:" + std::to_string(search.port()),
                                                  std::string(64, 'e')));
    ASSERT_TRUE(openPopup());
    ASSERT_TRUE(spinUntil([&] { return !images.waiting.empty(); }, testsupport::hangGuard));
    DailyOverviewWindow* window = openWindow();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->controller()->background()->image());
    const QSize plain = window->size();

    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(QColor(128, 64, 32));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    images.answer("image/png", png);
    ASSERT_TRUE(spinUntil([&] { return window->controller()->background()->image().has_value(); },
                          testsupport::hangGuard));
    EXPECT_EQ(window->controller()->background()->image()->pixelColor(1, 1), QColor(128, 64, 32));
    // The photo fills a window the screen's size, centred again.
    const QSize screenSized = dailyoverview::windowSize(QGuiApplication::primaryScreen()->geometry().size());
    EXPECT_EQ(window->size(), screenSized);
    EXPECT_NE(plain, screenSized);
    EXPECT_TRUE(window->screen()->geometry().contains(window->geometry()));
    QTextDocument credit;
    credit.setHtml(testsupport::namedChild<QLabel>(window->controller(), "photoCredit")->text());
    EXPECT_EQ(credit.toPlainText(), "Photo by Ana on Unsplash");
}

// A configured service that gives no photo: the window is plain too.
TEST_F(DailyOverviewWindowTest, NoPhotoFromTheServiceLeavesThePlainBackground) {
    struct Case {
        const char* name;
        bool photoListed;  // else the search gives []
        std::size_t requests;
    };
    const Case cases[] = {{"no results", false, 1}, {"the photo's address fails", true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::FakeChatServer server;
        const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
        nlohmann::json results = nlohmann::json::array();
        if (c.photoListed)
            results.push_back(nlohmann::json::parse(
                R"({"id": "p2", "width": 10, "height": 10, "color": "#000000", "likes": 0,
              "urls": {"regular": ")" +
                base + R"(/gone"}, "links": {},
              "user": {"id": "u", "username": "u", "total_likes": 0, "total_photos": 0,
                       "total_collections": 0, "profile_image": {}}})"));
        server.fallback = [&](const testsupport::FakeChatServer::Request& request) {
            testsupport::FakeChatServer::Answer answer;
            if (request.target.startsWith("/gone")) {
                answer.status = 404;
                answer.plainBody = "not here";
            } else {
                answer.plainBody = QByteArray::fromStdString(nlohmann::json{{"results", results}}.dump());
            }
            return answer;
        };
        makeOverview(std::make_shared<UnsplashClient>(base, std::string(64, 'd')));
        ASSERT_TRUE(openPopup());
        ASSERT_TRUE(spinUntil([&] { return server.requests.size() == c.requests; }, testsupport::hangGuard));
        DailyOverviewWindow* window = openWindow();
        ASSERT_TRUE(window);
        EXPECT_FALSE(window->controller()->background()->image());
        EXPECT_TRUE(testsupport::namedChild<QLabel>(window->controller(), "photoCredit")->text().isEmpty());
        EXPECT_FALSE(window->photoCredit());
        EXPECT_EQ(testsupport::namedChild<QLabel>(window->controller(), "dayLabel")->text(), fullDate(today));
        // A recorded day without places says where places come from.
        EXPECT_TRUE(
            testsupport::namedChild<QLabel>(window->controller(), "dayNote")->text().startsWith("No places"));
        if (c.photoListed) uitest::paintedShot(*window, "DailyOverviewNoPhoto/summary");
        overview.reset();
    }
}

}  // namespace
