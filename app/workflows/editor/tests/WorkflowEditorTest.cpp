// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "../../tests/WorkflowTestSupport.h"
#include "HangGuard.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "ui/TextFields.h"
#include "ui/Theme.h"
#include "workflows/editor/ChatPlaygroundStepsView.h"
#include "workflows/editor/StepSections.h"

using namespace workflowtest;
using testsupport::spinUntil;

namespace {

StepList kinds(std::initializer_list<StepType> types) {
    StepList steps;
    for (auto type : types) steps.push_back(Step::make(type, nullptr));
    return steps;
}

template <class T>
T* child(QWidget* parent, const char* name) {
    return parent->findChild<T*>(name);
}

// The rows on screen, in list order (replaced rows are hidden, then go).
std::vector<PlaygroundStepSection*> rows(QWidget& view) {
    QCoreApplication::processEvents();
    std::vector<PlaygroundStepSection*> out;
    for (auto* row : view.findChildren<PlaygroundStepSection*>())
        if (!row->parentWidget()->isHidden()) out.push_back(row);
    return out;
}

std::vector<int> shownIndentation(QWidget& view) {
    std::vector<int> out;
    for (auto* row : rows(view)) out.push_back(row->parentWidget()->layout()->contentsMargins().left());
    return out;
}

std::vector<std::string> titles(QWidget& view) {
    std::vector<std::string> out;
    for (auto* row : rows(view)) out.push_back(child<QLabel>(row, "title")->text().toStdString());
    return out;
}

QMenu* addStepMenu(QWidget& view) {
    return child<QToolButton>(&view, "addStep")->menu();
}

// Picks the entry of the Add Step menu by clicking it while it is open.
void chooseFromAddStep(QWidget& view, const QString& entry) {
    QTimer::singleShot(200, [&view, entry] {
        QMenu* menu = addStepMenu(view);
        for (auto* action : menu->actions())
            if (action->text() == entry)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    });
    QTest::mouseClick(child<QToolButton>(&view, "addStep"), Qt::LeftButton);
    spinUntil([&] { return !addStepMenu(view)->isVisible(); });
}

// The shown popup holding a label of that text, else null.
QWidget* popupWith(const QString& text) {
    for (auto* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            for (auto* label : top->findChildren<QLabel*>())
                if (label->text() == text) return top;
    return nullptr;
}

class WorkflowEditorTest : public ::testing::Test {
protected:
    Fixture f;
    std::shared_ptr<PlaygroundModel> shown;
    std::unique_ptr<ChatPlaygroundStepsView> show(const StepList& steps, bool editable = true) {
        shown = f.workflow(steps);
        auto view = std::make_unique<ChatPlaygroundStepsView>(shown, &f.registry, editable);
        view->resize(900, 700);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), testsupport::hangGuardMs));
        return view;
    }
};

TEST_F(WorkflowEditorTest, RowsIndentByOpenBlocksAndUnmatchedEndsStayAtZero) {
    using T = StepType;
    const struct {
        std::vector<StepType> steps;
        std::vector<int> indentation;
    } cases[] = {
        {{T::ifStart, T::prompt, T::ifElse, T::prompt, T::ifEnd}, {0, 30, 0, 30, 0}},
        {{T::repeatStart, T::ifStart, T::sql, T::ifEnd, T::repeatEnd}, {0, 30, 60, 30, 0}},
        {{T::ifEnd, T::prompt}, {0, 0}},
        {{T::repeatEnd, T::repeatEnd, T::sql}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        StepList steps;
        for (auto type : c.steps) steps.push_back(Step::make(type, nullptr));
        auto view = show(steps);
        EXPECT_EQ(shownIndentation(*view), c.indentation);
    }
    // A deleted If leaves its End If at 0 beside the step it held.
    auto view = show(kinds({T::ifStart, T::prompt, T::ifEnd}));
    EXPECT_EQ(shownIndentation(*view), (std::vector<int>{0, 30, 0}));
    QTest::mouseClick(child<QToolButton>(rows(*view)[0], "delete"), Qt::LeftButton);
    EXPECT_EQ(shownIndentation(*view), (std::vector<int>{0, 0}));
    EXPECT_EQ(titles(*view), (std::vector<std::string>{"Step 1: AI Prompt", "Step 2: End If"}));
}

TEST_F(WorkflowEditorTest, AddStepMenuAppendsAtTheEndWithTheBlocksEnd) {
    auto view = show(kinds({StepType::sql, StepType::ifStart, StepType::ifEnd}));
    chooseFromAddStep(*view, "If");
    EXPECT_EQ(titles(*view), (std::vector<std::string>{"Step 1: SQL Query", "Step 2: If", "Step 3: End If",
                                                       "Step 4: If", "Step 5: End If"}));
    EXPECT_EQ(shownIndentation(*view), (std::vector<int>{0, 0, 0, 0, 0}));
    chooseFromAddStep(*view, "Repeat");
    chooseFromAddStep(*view, "Else");
    ASSERT_EQ(shown->steps().size(), 8u);
    EXPECT_EQ(shown->steps()[5]->type(), StepType::repeatStart);
    EXPECT_EQ(shown->steps()[6]->type(), StepType::repeatEnd);
    EXPECT_EQ(shown->steps()[7]->type(), StepType::ifElse);
    // The menu's two parts, in order.
    QStringList entries;
    for (auto* action : addStepMenu(*view)->actions()) entries << action->text();
    EXPECT_EQ(entries, (QStringList{"Standard", "AI Prompt", "SQL Query", "Swift Script", "Python Script",
                                    "Shell Script", "AppleScript", "Control Flow", "Set Variable", "If",
                                    "Else", "End If", "Repeat", "End Repeat"}));
}

TEST_F(WorkflowEditorTest, MoveButtonsFollowThePositionAndMoveTheStep) {
    auto one = show(kinds({StepType::sql}));
    EXPECT_FALSE(child<QToolButton>(rows(*one)[0], "up")->isEnabled());
    EXPECT_FALSE(child<QToolButton>(rows(*one)[0], "down")->isEnabled());
    EXPECT_TRUE(child<QToolButton>(rows(*one)[0], "delete")->isEnabled());

    auto view = show(kinds({StepType::sql, StepType::shell, StepType::python}));
    const std::pair<bool, bool> expected[] = {{false, true}, {true, true}, {true, false}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(child<QToolButton>(rows(*view)[i], "up")->isEnabled(), expected[i].first) << i;
        EXPECT_EQ(child<QToolButton>(rows(*view)[i], "down")->isEnabled(), expected[i].second) << i;
    }
    QTest::mouseClick(child<QToolButton>(rows(*view)[0], "down"), Qt::LeftButton);
    EXPECT_EQ(titles(*view), (std::vector<std::string>{"Step 1: Shell Script", "Step 2: SQL Query",
                                                       "Step 3: Python Script"}));
    QTest::mouseClick(child<QToolButton>(rows(*view)[2], "up"), Qt::LeftButton);
    EXPECT_EQ(titles(*view), (std::vector<std::string>{"Step 1: Shell Script", "Step 2: Python Script",
                                                       "Step 3: SQL Query"}));
}

TEST_F(WorkflowEditorTest, ResultAreaShowsTheErrorOverTheOutputAndRenumbersAfterADelete) {
    auto steps = kinds({StepType::sql, StepType::shell, StepType::python});
    steps[1]->setOutput("out");
    steps[1]->setErrorMsg("it failed");
    steps[2]->setOutput("third");
    auto view = show(steps);
    auto* failed = rows(*view)[1];
    EXPECT_TRUE(child<QLabel>(failed, "error")->isVisible());
    EXPECT_EQ(child<QLabel>(failed, "error")->text(), "it failed");
    EXPECT_FALSE(child<QLabel>(failed, "outputLabel")->isVisible());
    EXPECT_FALSE(child<QPlainTextEdit>(failed, "output")->isVisible());
    EXPECT_FALSE(child<QLabel>(rows(*view)[0], "outputLabel")->isVisible());
    EXPECT_FALSE(child<QLabel>(rows(*view)[0], "error")->isVisible());
    EXPECT_EQ(child<QLabel>(rows(*view)[2], "outputLabel")->text(), "{OUTPUT 3}:");
    EXPECT_EQ(child<QPlainTextEdit>(rows(*view)[2], "output")->toPlainText(), "third");
    // Typing in the output box never reaches the step.
    QTest::keyClicks(child<QPlainTextEdit>(rows(*view)[2], "output"), "xyz");
    EXPECT_EQ(steps[2]->output(), "third");
    QTest::mouseClick(child<QToolButton>(rows(*view)[0], "delete"), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(rows(*view).size(), 2u);
    EXPECT_EQ(child<QLabel>(rows(*view)[1], "outputLabel")->text(), "{OUTPUT 2}:");
    EXPECT_EQ(child<QLabel>(rows(*view)[1], "title")->text(), "Step 2: Python Script");
    // Clearing the error brings the output back.
    steps[1]->setErrorMsg("");
    QCoreApplication::processEvents();
    EXPECT_TRUE(child<QLabel>(rows(*view)[0], "outputLabel")->isVisible());
}

TEST_F(WorkflowEditorTest, ReadOnlyEditorStillTakesTheVariableAndHidesEditing) {
    auto variableStep = variable("a", "");
    auto condition = ifStep("");
    StepList steps{variableStep, condition, Step::make(StepType::ifEnd), Step::make(StepType::sql)};
    auto view = show(steps, false);
    EXPECT_EQ(child<QToolButton>(view.get(), "run"), nullptr);
    EXPECT_EQ(child<ResizeableTextView>(view.get(), "testInput"), nullptr);
    EXPECT_TRUE(child<QLineEdit>(view.get(), "name")->isReadOnly());
    for (auto* row : rows(*view)) {
        EXPECT_EQ(child<QToolButton>(row, "up"), nullptr);
        EXPECT_EQ(child<QToolButton>(row, "delete"), nullptr);
        EXPECT_TRUE(child<QToolButton>(row, "help")->isVisible());
    }
    auto fields = rows(*view)[0]->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 2);
    QTest::mouseClick(fields[1], Qt::LeftButton);
    QTest::keyClicks(fields[1], "{OUTPUT 9}");
    EXPECT_EQ(variableStep->value(), "{OUTPUT 9}");
    auto ifFields = rows(*view)[1]->findChildren<QLineEdit*>();
    ASSERT_EQ(ifFields.size(), 1);
    EXPECT_FALSE(ifFields[0]->isEnabled());
    QTest::keyClicks(ifFields[0], "true");
    EXPECT_EQ(condition->condition(), "");
    auto* sql = rows(*view)[3]->findChild<ResizeableTextView*>();
    QTest::keyClicks(testsupport::namedChild<QPlainTextEdit>(sql, "editor"), "SELECT 1");
    EXPECT_EQ(std::static_pointer_cast<SQLStep>(steps[3])->sql(), "");
}

TEST_F(WorkflowEditorTest, EditsLandInTheStepsAndRunTurnsIntoStopWhileARunIsUnderWay) {
    auto shell = make<ShellStep>(StepType::shell);
    shell->setCode("sleep 1; echo done");
    auto view = show({shell});
    auto* run = child<QToolButton>(view.get(), "run");
    QTest::mouseClick(child<QLineEdit>(view.get(), "name"), Qt::LeftButton);
    QTest::keyClicks(child<QLineEdit>(view.get(), "name"), "Digest");
    EXPECT_EQ(shown->title(), "Digest");
    QTest::mouseClick(child<QCheckBox>(view.get(), "ask"), Qt::LeftButton);
    EXPECT_TRUE(shown->askEnabled());
    EXPECT_EQ(run->text(), "Run");
    QTest::mouseClick(run, Qt::LeftButton);
    EXPECT_EQ(run->text(), "Stop");
    EXPECT_TRUE(spinUntil([&] { return shell->isRunning(); }));
    const QImage mark = child<QLabel>(rows(*view)[0], "mark")->pixmap().toImage();
    EXPECT_EQ(mark.pixelColor(mark.width() / 2, mark.height() / 2), QColor(Qt::yellow));
    ASSERT_TRUE(spinUntil([&] { return run->text() == "Run"; }, testsupport::hangGuard));
    EXPECT_TRUE(shell->didRun());
    EXPECT_EQ(child<QPlainTextEdit>(rows(*view)[0], "output")->toPlainText(), "done");
    EXPECT_EQ(child<QLabel>(rows(*view)[0], "outputLabel")->text(), "{OUTPUT 1}:");
}

// In the dark Extensions window (and in a light one) Run and Step are drawn
// in the buttons' text colour, not the theme's dark glyphs.
TEST_F(WorkflowEditorTest, RunAndStepIconsTakeTheTextColourOfTheWindow) {
    for (const auto appearance : {tavrinox::Appearance::dark, tavrinox::Appearance::light}) {
        SCOPED_TRACE(appearance == tavrinox::Appearance::dark ? "dark" : "light");
        QWidget window;
        tavrinox::applyAppearance(&window, appearance);
        auto* column = new QVBoxLayout(&window);
        shown = f.workflow({make<ShellStep>(StepType::shell)});
        auto* view = new ChatPlaygroundStepsView(shown, &f.registry, true);
        column->addWidget(view);
        window.resize(900, 700);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testsupport::hangGuardMs));
        const QColor text = window.palette().color(QPalette::ButtonText);
        for (const char* name : {"run", "addStep"}) {
            SCOPED_TRACE(name);
            auto* button = child<QToolButton>(view, name);
            const QImage icon = button->icon().pixmap(button->iconSize()).toImage();
            ASSERT_FALSE(icon.isNull());
            // The mean lightness of its drawn pixels is the text colour's.
            double lightness = 0;
            int drawn = 0;
            for (int y = 0; y < icon.height(); ++y)
                for (int x = 0; x < icon.width(); ++x)
                    if (const QColor pixel = icon.pixelColor(x, y); pixel.alpha() > 128) {
                        lightness += pixel.lightnessF();
                        ++drawn;
                    }
            ASSERT_GT(drawn, 0);
            EXPECT_NEAR(lightness / drawn, text.lightnessF(), 0.1);
        }
        if (appearance == tavrinox::Appearance::dark) {
            testsupport::spin(200);
            testsupport::saveScreenshot(window, "WorkflowEditorTest/dark-toolbar");
        }
    }
}

TEST_F(WorkflowEditorTest, StopEndsARunThatNeverEndsAndRunStartsItAgain) {
    auto shell = make<ShellStep>(StepType::shell);
    shell->setCode("sleep 1000");
    auto view = show({shell});
    auto* run = child<QToolButton>(view.get(), "run");
    // A run from elsewhere (a key binding, an extension) shows Stop too.
    shown->run([](std::exception_ptr) {});
    EXPECT_EQ(run->text(), "Stop");
    ASSERT_TRUE(spinUntil([&] { return shell->isRunning(); }));
    QTest::qWait(300);
    QTest::mouseClick(run, Qt::LeftButton);
    EXPECT_FALSE(shown->isRunning());
    EXPECT_EQ(run->text(), "Run");
    auto* error = child<QLabel>(rows(*view)[0], "error");
    ASSERT_TRUE(spinUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(error->text(), PlaygroundModel::cancelledMessage);
    QTest::qWait(200);
    testsupport::saveScreenshot(*view, "WorkflowEditorTest/stopped");
    shell->setCode("echo again");
    QTest::mouseClick(run, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !shown->isRunning() && shell->didRun(); }, testsupport::hangGuard));
    EXPECT_EQ(shell->errorMsg(), "");
    EXPECT_EQ(shell->output(), "again");
}

TEST_F(WorkflowEditorTest, HintsAreNoTextAndTheModelListNamesEachBackend) {
    auto view = show({Step::make(StepType::prompt, &f.registry), Step::make(StepType::sql, &f.registry),
                      Step::make(StepType::shell, &f.registry)});
    auto* input = child<ResizeableTextView>(view.get(), "testInput");
    auto* query = testsupport::namedChild<QPlainTextEdit>(input, "editor");
    EXPECT_EQ(query->placeholderText(), "Type a query...");
    const auto editors = [&](std::size_t row) {
        std::vector<QPlainTextEdit*> out;
        for (auto* text : rows(*view)[row]->findChildren<ResizeableTextView*>())
            out.push_back(testsupport::namedChild<QPlainTextEdit>(text, "editor"));
        return out;
    };
    const auto prompt = editors(0);
    ASSERT_EQ(prompt.size(), 2u);
    EXPECT_EQ(prompt[0]->placeholderText(), "Enter system instructions...");
    EXPECT_EQ(prompt[1]->placeholderText(), "Enter user message...");
    EXPECT_EQ(editors(1)[0]->placeholderText(), "Type SQL...");
    EXPECT_EQ(editors(2)[0]->placeholderText(), "Enter script here...");
    // What is typed is the whole text.
    QTest::mouseClick(editors(1)[0]->viewport(), Qt::LeftButton);
    QTest::keyClicks(editors(1)[0], "SELECT 1");
    EXPECT_EQ(std::static_pointer_cast<SQLStep>(shown->steps()[1])->sql(), "SELECT 1");
    QTest::mouseClick(prompt[0]->viewport(), Qt::LeftButton);
    QTest::keyClicks(prompt[0], "Be brief.");
    EXPECT_EQ(std::static_pointer_cast<PromptStep>(shown->steps()[0])->instructions(), "Be brief.");

    // One entry a model of each backend, named with the backend, and the
    // row inside the window.
    auto* picker = rows(*view)[0]->findChildren<QComboBox*>().front();
    QStringList entries;
    for (int i = 0; i < picker->count(); ++i)
        if (!picker->itemText(i).isEmpty()) entries << picker->itemText(i);
    EXPECT_EQ(std::size_t(entries.size()), f.registry.allModels().size());
    EXPECT_EQ(QSet<QString>(entries.begin(), entries.end()).size(), entries.size()) << "no entry twice";
    const auto vendor = f.registry.pilvarBackend();
    EXPECT_EQ(entries.front(), QString::fromStdString(vendor->supportedModels().front()->displayName() +
                                                      " (" + vendor->name() + ")"));
    EXPECT_EQ(picker->currentText(), entries.front());
    // The width the Extensions window leaves its page.
    view->resize(680, 700);
    QTest::qWait(200);
    auto* viewport = view->findChild<QScrollArea*>()->viewport();
    for (auto* button : rows(*view)[0]->findChildren<QToolButton*>()) {
        const QRect shownAt(button->mapTo(viewport, QPoint(0, 0)), button->size());
        EXPECT_LE(shownAt.right(), viewport->width()) << button->objectName().toStdString();
    }
    testsupport::saveScreenshot(*view, "WorkflowEditorTest/hints-and-models");
    // Choosing the second backend's copy of a model takes that backend.
    const int second = picker->findText(entries[int(vendor->supportedModels().size())]);
    picker->setCurrentIndex(second);
    emit picker->activated(second);
    EXPECT_NE(std::static_pointer_cast<PromptStep>(shown->steps()[0])->model()->backendID(), vendor->id());
}

TEST_F(WorkflowEditorTest, EveryKindShowsItsSectionAndHelp) {
    StepList steps;
    for (auto type : allCases<StepType>()) steps.push_back(Step::make(type, &f.registry));
    steps[0]->setDidRun(true);
    steps[0]->setOutput("[{\"count\":3}]");
    steps[1]->setErrorMsg("no such table: frames");
    auto view = show(steps);
    view->resize(1000, 900);
    QTest::qWait(200);
    ASSERT_EQ(rows(*view).size(), 12u);
    // Help lines per kind; the AppleScript ones keep their tabs.
    EXPECT_EQ(stepHelp(*steps[4]).size(), 1);
    const auto apple = stepHelp(*steps[5]);
    ASSERT_EQ(apple.size(), 7);
    EXPECT_EQ(apple[3], "`\tlog item 1 of args`");
    EXPECT_EQ(stepHelp(*steps[8]).front(),
              "If an `IF` step above evaluates to `false`, the following steps will be excuted.");
    testsupport::saveScreenshot(*view, "WorkflowEditorTest/every-kind-window");
    // The whole list, taller than the screen.
    auto* body = view->findChild<QScrollArea*>()->widget();
    testsupport::saveScreenshot(body->grab().toImage(), "WorkflowEditorTest/every-kind");
    QTest::mouseClick(child<QToolButton>(rows(*view)[5], "help"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([] { return popupWith("Executes an AppleScript.") != nullptr; }));
    QTest::qWait(200);
    testsupport::saveScreenScreenshot("WorkflowEditorTest/applescript-help");
    QTest::keyClick(popupWith("Executes an AppleScript."), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([] { return popupWith("Executes an AppleScript.") == nullptr; }));
    QTest::mouseClick(child<QToolButton>(view.get(), "help"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([] { return popupWith("Available Tags:") != nullptr; }));
    EXPECT_NE(popupWith("Output from Step #1, etc."), nullptr);
    QTest::qWait(200);
    testsupport::saveScreenScreenshot("WorkflowEditorTest/tags");
}

}  // namespace
