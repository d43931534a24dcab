// test-labels: display
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "alerts/ModalAlert.h"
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

// The same for the text-input alert.
void whenTextAlertShows(std::function<void(QDialog&)> act) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        for (auto* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (!dialog || dialog->objectName() != "textInputAlert" || !dialog->isVisible() ||
                !dialog->windowHandle() || !dialog->windowHandle()->isExposed())
                continue;
            poll->stop();
            poll->deleteLater();
            act(*dialog);
            return;
        }
    });
    poll->start(20);
}

QAbstractButton* buttonTitled(QWidget& window, const QString& title) {
    for (auto* button : window.findChildren<QAbstractButton*>())
        if (button->text() == title) return button;
    return nullptr;
}

// A click of the X server's pointer, as a user's.
void realClick(QWidget& widget) {
    const QPoint at = widget.mapToGlobal(widget.rect().center());
    QProcess::execute(
        "xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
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

// The alert comes up as the active window, so the user's keys reach it, and
// a real click on the third of three buttons answers 1002.
TEST(ModalAlertTest, ComesToTheFrontAndAnswersTheClickedButton) {
    bool wasActive = false;
    whenAlertShows([&](QMessageBox& box) {
        wasActive = testsupport::spinUntil([&] { return box.isActiveWindow(); }, testsupport::hangGuard);
        testsupport::saveScreenshot(box, "ModalAlert-three-buttons");
        realClick(*buttonTitled(box, "Third"));
    });
    EXPECT_EQ(runModalAlert("Pick one", {"First", "Second", "Third"}), 1002);
    EXPECT_TRUE(wasActive);
}

TEST(ModalAlertTest, TextInputAnswersTheFieldOnOkAndNothingOnCancel) {
    struct Case {
        const char* name;
        std::optional<std::string> defaultValue;
        QStringList keys;  // xdotool key names typed into the field
        QString typed;
        const char* button;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"OK keeps the default", std::string("Meeting notes"), {}, "", "OK", std::string("Meeting notes")},
        {"OK after clearing is empty, not nothing",
         std::string("Meeting notes"),
         {"ctrl+a", "BackSpace"},
         "",
         "OK",
         std::string("")},
        {"OK with typed text", std::nullopt, {}, "Lunch with Ana", "OK", std::string("Lunch with Ana")},
        {"Cancel is nothing", std::string("Meeting notes"), {}, "changed", "Cancel", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSize fieldSize;
        QStringList labels;
        whenTextAlertShows([&](QDialog& dialog) {
            auto* field = dialog.findChild<QLineEdit*>("textInputField");
            ASSERT_NE(field, nullptr);
            fieldSize = field->size();
            for (auto* label : dialog.findChildren<QLabel*>()) labels << label->text();
            QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(dialog.winId())});
            realClick(*field);
            testsupport::spinUntil([&] { return field->hasFocus(); }, testsupport::hangGuard);
            for (const QString& key : c.keys) QProcess::execute("xdotool", {"key", key});
            if (!c.typed.isEmpty()) QProcess::execute("xdotool", {"type", "--delay", "15", c.typed});
            // The keys clear the field; typing adds to what is left.
            const QString expectedText =
                (c.keys.isEmpty() ? QString::fromStdString(c.defaultValue.value_or("")) : QString()) +
                c.typed;
            EXPECT_TRUE(
                testsupport::spinUntil([&] { return field->text() == expectedText; }, testsupport::hangGuard))
                << field->text().toStdString();
            testsupport::saveScreenshot(dialog, std::string("TextInputAlert-") + c.button);
            realClick(*buttonTitled(dialog, c.button));
        });
        EXPECT_EQ(runTextInputAlert("Name this moment", "The tag is shown on the timeline.", c.defaultValue),
                  c.expected);
        EXPECT_EQ(fieldSize, QSize(600, 24));
        EXPECT_EQ(labels, (QStringList{"Name this moment", "The tag is shown on the timeline."}));
    }
}

TEST(ModalAlertTest, TextInputThroughARunnerAnswersTheDefault) {
    std::vector<std::string> shownButtons;
    auto previous = setModalAlertRunner([&](const std::string&, const std::vector<std::string>& buttons) {
        shownButtons = buttons;
        return 1000;
    });
    EXPECT_EQ(runTextInputAlert("Name", "", std::string("x")), std::optional<std::string>("x"));
    EXPECT_EQ(runTextInputAlert("Name", ""), std::optional<std::string>(""));
    EXPECT_EQ(shownButtons, (std::vector<std::string>{"OK", "Cancel"}));
    setModalAlertRunner([](const std::string&, const std::vector<std::string>&) { return 1001; });
    EXPECT_EQ(runTextInputAlert("Name", "", std::string("x")), std::nullopt);
    setModalAlertRunner(previous);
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
