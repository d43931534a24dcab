// test-labels: display
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ModalAlert.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Screenshots.h"

namespace tavrinox {
namespace {

// Acts on the alert once it is up: polls, as exec() blocks the test.
void whenAlertShows(std::function<void(QMessageBox&)> act) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        for (auto* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible()) continue;
            poll->stop();
            poll->deleteLater();
            act(*box);
            return;
        }
    });
    poll->start(20);
}

void click(QMessageBox& box, const std::string& title) {
    for (auto* button : box.buttons())
        if (button->text().toStdString() == title) return button->click();
    ADD_FAILURE() << "no button " << title;
}

void pressEscape(QMessageBox& box) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&box, &press);
}

TEST(ModalAlertTest, AnswerIsThePlaceOfThePressedButton) {
    const std::vector<std::string> buttons = {"Resume recording", "Continue without recording", "Third"};
    for (int pick = 0; pick < 3; ++pick) {
        SCOPED_TRACE(pick);
        std::string shownText;
        whenAlertShows([&, pick](QMessageBox& box) {
            shownText = box.text().toStdString();
            click(box, buttons[pick]);
        });
        EXPECT_EQ(runModalAlert("Line one\nLine two", buttons), 1000 + pick);
        EXPECT_EQ(shownText, "Line one\nLine two");
    }
}

TEST(ModalAlertTest, EscapeTakesTheLastButton) {
    whenAlertShows([](QMessageBox& box) { pressEscape(box); });
    EXPECT_EQ(runModalAlert("Choose", {"Resume recording", "Continue without recording"}), 1001);
    whenAlertShows([](QMessageBox& box) { pressEscape(box); });
    EXPECT_EQ(runModalAlert("Only one", {"Ok"}), 1000);
}

// The alert the launch does not wait for: showAlert returns while the box
// shows, the box is titled, and the answer arrives when a button is pressed.
TEST(ModalAlertTest, AnAlertNotWaitedForAnswersLater) {
    std::optional<int> answer;
    showAlert("Not starting recording\n\nOnly 3 GB are free.", {"Ok"},
              [&](int response) { answer = response; });
    QMessageBox* shown = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) shown = box;
        return shown != nullptr;
    }));
    EXPECT_FALSE(answer) << "answered before anyone pressed a button";
    EXPECT_EQ(shown->windowTitle(), "Pilvar");
    EXPECT_FALSE(shown->isModal());
    QPointer<QMessageBox> box(shown);
    // A real click of the pointer on the button, as a user's.
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return shown->windowHandle() && shown->windowHandle()->isExposed(); }));
    testsupport::spin(300);  // painted
    testsupport::saveScreenshot(*shown, "ModalAlert-not-waited-for");
    QAbstractButton* ok = shown->buttons().front();
    const QPoint at = ok->mapToGlobal(ok->rect().center());
    QProcess::execute(
        "xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    ASSERT_TRUE(testsupport::spinUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 1000);
    EXPECT_TRUE(testsupport::spinUntil([&] { return box.isNull() || !box->isVisible(); }));

    // With a runner (tests, PILVAR_ALERT_ANSWER) the runner answers at once.
    auto previous =
        setModalAlertRunner([](const std::string&, const std::vector<std::string>&) { return 1001; });
    answer.reset();
    showAlert("Choose", {"A", "B"}, [&](int response) { answer = response; });
    EXPECT_EQ(answer, 1001);
    setModalAlertRunner(previous);
}

}  // namespace
}  // namespace tavrinox
