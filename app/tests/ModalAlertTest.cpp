// test-labels: display
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "ModalAlert.h"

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

}  // namespace
}  // namespace tavrinox
