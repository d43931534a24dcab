// test-labels: display slow
// The tagging flow with its real windows and the real recorder: a drag on
// a window of shapes and text, the key "5" and a typed note store
// "tag:todo" with its area and note, and the event log counts the start
// and the stored tag.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../../capture/tests/RecorderTagsFixture.h"
#include "EventLoop.h"
#include "NamedChild.h"
#include "RealInput.h"
#include "Screenshots.h"
#include "menubar/OverlayPopup.h"
#include "menubar/OverlayStatusManager.h"
#include "platform/CrashReporting.h"
#include "tags/capture/TagMaker.h"
#include "tags/flow/TaggingFlow.h"

using namespace std::chrono_literals;

namespace {

// A plain window of black shapes and a line of text.
QImage shapes(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(40, 40, 160, 100, Qt::black);
    p.fillRect(260, 60, 120, 120, Qt::black);
    p.setFont(QFont("DejaVu Sans", 20));
    p.drawText(QPoint(40, 240), "Milk, bread and eggs");
    return image;
}

std::vector<nlohmann::json> eventLog() {
    std::vector<nlohmann::json> events;
    std::ifstream in(platform::EventLogCrashReporter::defaultPath());
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) events.push_back(nlohmann::json::parse(line, nullptr, false));
    return events;
}

bool logged(const std::string& message, const std::map<std::string, std::string>& extra) {
    for (const auto& e : eventLog()) {
        if (!e.is_object() || e.value("message", "") != message) continue;
        bool all = true;
        for (const auto& [k, v] : extra) all = all && e.contains("extra") && e["extra"].value(k, "") == v;
        if (all) return true;
    }
    return false;
}

QWidget* runShownWith(const char* childName) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        auto* child = window->findChild<QWidget*>(QString::fromLatin1(childName));
        if (child && child->isVisible()) return child;
    }
    return nullptr;
}

class TaggingFlowRunTest : public testsupport::RecorderTagsFixture {};

TEST_F(TaggingFlowRunTest, ADragTheKeyFiveAndANoteStoreATodoAndCountIt) {
    if (HasFatalFailure()) return;
    std::shared_ptr<tavrinox::RecorderCommunicator> link = recorder.link;
    tavrinox::TagMakerServices making;
    making.recorder = [&link] { return link; };
    tavrinox::TagMaker::shared().setServices(making);

    QLabel fixture;
    fixture.setWindowFlag(Qt::FramelessWindowHint);
    fixture.setPixmap(QPixmap::fromImage(shapes(QSize(520, 300))));
    fixture.setGeometry(200, 150, 520, 300);
    fixture.show();
    ASSERT_TRUE(testsupport::spinUntil([&] { return fixture.isVisible(); }, testsupport::hangGuard));
    testsupport::spin(500);

    auto& flow = tavrinox::TaggingFlow::shared();
    flow.start();
    ASSERT_TRUE(testsupport::spinUntil([] { return testsupport::shownWindow("SelectionOverlay"); },
                                       testsupport::hangGuard));
    // A second start while the overlay is up changes nothing.
    flow.start();
    testsupport::spin(800);
    testsupport::saveScreenScreenshot("TaggingFlowRunTest/overlay");

    // A drag over the first black box and beyond.
    const QPoint from = fixture.mapToGlobal(QPoint(20, 20));
    const QPoint to = fixture.mapToGlobal(QPoint(230, 170));
    ASSERT_TRUE(testsupport::xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())}));
    ASSERT_TRUE(testsupport::xdotool({"mousedown", "1"}));
    for (int i = 1; i <= 4; ++i) {
        const QPoint at = from + (to - from) * i / 4;
        testsupport::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        testsupport::spin(50);
    }
    ASSERT_TRUE(testsupport::xdotool({"mouseup", "1"}));
    ASSERT_TRUE(
        testsupport::spinUntil([] { return testsupport::shownWindow("ArcPopup"); }, testsupport::hangGuard));
    EXPECT_EQ(flow.state().is, tavrinox::TaggingFlow::State::Case::typeSelect);
    testsupport::spin(300);
    testsupport::saveScreenScreenshot("TaggingFlowRunTest/kinds");

    // "5" is the fifth kind, todo: the popover opens for it.
    ASSERT_TRUE(testsupport::xdotool({"key", "5"}));
    ASSERT_TRUE(testsupport::spinUntil([] { return runShownWith("noteField"); }, testsupport::hangGuard));
    EXPECT_EQ(flow.state().is, tavrinox::TaggingFlow::State::Case::action);
    EXPECT_EQ(flow.state().kind, tavrinox::TaggingKind::todo);
    testsupport::spin(300);
    ASSERT_TRUE(testsupport::xdotool({"type", "--delay", "30", "buy milk"}));
    ASSERT_TRUE(testsupport::xdotool({"key", "Return"}));
    ASSERT_TRUE(testsupport::spinUntil(
        [] {
            auto* note = dynamic_cast<QPlainTextEdit*>(runShownWith("noteField"));
            return note && note->toPlainText() == "buy milk\n";
        },
        testsupport::hangGuard));
    testsupport::saveScreenScreenshot("TaggingFlowRunTest/note");
    auto* save = runShownWith("save");
    ASSERT_TRUE(save);
    const QPoint saveAt = save->mapToGlobal(save->rect().center());
    ASSERT_TRUE(testsupport::xdotool(
        {"mousemove", QString::number(saveAt.x()), QString::number(saveAt.y()), "click", "1"}));

    ASSERT_TRUE(
        testsupport::spinUntil([&] { return moments("tag:todo").size() == 1; }, testsupport::hangGuard))
        << fakerecorder::readAll(output);
    EXPECT_TRUE(flow.isIdle());
    EXPECT_TRUE(testsupport::spinUntil(
        [] { return !testsupport::shownWindow("SelectionOverlay") && !testsupport::shownWindow("ArcPopup"); },
        testsupport::hangGuard));
    const auto todo = moments("tag:todo")[0];
    ASSERT_TRUE(todo.data);
    const auto& data = *todo.data;
    EXPECT_EQ(data.at("notes"), "buy milk");
    EXPECT_EQ(data.at("screen"), "0");
    EXPECT_TRUE(data.count("screens"));
    EXPECT_FALSE(todo.folderId);
    // The area, in the main screen's points with y up, holds the drag and
    // stays within the screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRectF area(std::stod(data.at("cropRectX")), std::stod(data.at("cropRectY")),
                      std::stod(data.at("cropRectWidth")), std::stod(data.at("cropRectHeight")));
    const QRectF dragged(from.x(), screen.height() - to.y(), to.x() - from.x(), to.y() - from.y());
    EXPECT_TRUE(area.adjusted(-1, -1, 1, 1).contains(dragged))
        << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
    EXPECT_TRUE(QRectF(0, 0, screen.width(), screen.height()).contains(area));

    ASSERT_TRUE(testsupport::spinUntil(
        [] {
            return logged("Create Tag", {{"tagType", "todo"}});
        },
        testsupport::hangGuard));
    EXPECT_TRUE(logged("Tagging Flow", {}));
    // The stored tag is confirmed beside the floating button.
    EXPECT_TRUE(testsupport::spinUntil(
        [] {
            auto* popup = tavrinox::OverlayStatusManager::shared().statusPopup();
            return popup && popup->isVisible() && popup->message() == tavrinox::TaggingFlow::storedText;
        },
        testsupport::hangGuard));
    testsupport::spin(300);
    testsupport::saveScreenScreenshot("TaggingFlowRunTest/saved-confirmed");
    int starts = 0;
    for (const auto& e : eventLog()) starts += e.is_object() && e.value("message", "") == "Tagging Flow";
    EXPECT_EQ(starts, 1);
    testsupport::saveScreenScreenshot("TaggingFlowRunTest/stored");

    // Escape on the overlay ends the flow; nothing is stored or counted.
    flow.start();
    ASSERT_TRUE(testsupport::spinUntil([] { return testsupport::shownWindow("SelectionOverlay"); },
                                       testsupport::hangGuard));
    testsupport::spin(300);
    ASSERT_TRUE(testsupport::xdotool({"key", "Escape"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return flow.isIdle(); }, testsupport::hangGuard));
    EXPECT_TRUE(testsupport::spinUntil([] { return !testsupport::shownWindow("SelectionOverlay"); },
                                       testsupport::hangGuard));

    // Without a recorder link the user hears that nothing was stored, and
    // nothing counts.
    link.reset();
    flow.start();
    ASSERT_TRUE(testsupport::spinUntil([] { return testsupport::shownWindow("SelectionOverlay"); },
                                       testsupport::hangGuard));
    testsupport::spin(300);
    ASSERT_TRUE(testsupport::xdotool({"key", "Return"}));
    ASSERT_TRUE(
        testsupport::spinUntil([] { return testsupport::shownWindow("ArcPopup"); }, testsupport::hangGuard));
    ASSERT_TRUE(testsupport::shownWindow("TaggingScreenPreview"));
    testsupport::spin(500);
    testsupport::saveScreenScreenshot("TaggingFlowRunTest/whole-screen-preview");
    ASSERT_TRUE(testsupport::xdotool({"key", "2"}));
    ASSERT_TRUE(testsupport::spinUntil([] { return runShownWith("save"); }, testsupport::hangGuard));
    testsupport::spin(300);
    // Saved from the keyboard this time: from the note past the folder row
    // and Cancel to Save.
    ASSERT_TRUE(testsupport::xdotool({"key", "Tab", "Tab", "Tab", "space"}));
    EXPECT_TRUE(testsupport::spinUntil([&] { return flow.isIdle(); }, testsupport::hangGuard));
    EXPECT_TRUE(testsupport::spinUntil(
        [] {
            auto* popup = tavrinox::OverlayStatusManager::shared().statusPopup();
            return popup && popup->isVisible() && popup->message() == tavrinox::TaggingFlow::noRecorderText;
        },
        testsupport::hangGuard));
    testsupport::saveScreenScreenshot("TaggingFlowRunTest/not-stored");
    EXPECT_TRUE(moments("tag:interesting").empty());
    int created = 0;
    for (const auto& e : eventLog()) created += e.is_object() && e.value("message", "") == "Create Tag";
    EXPECT_EQ(created, 1);
}

}  // namespace
