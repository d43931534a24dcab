#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "workflows/Steps.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace tavrinox {

class LLMRegistry;
class NonDetachablePopover;
class PlaygroundModel;
class PlaygroundStepSection;
class ResizeableTextView;

// The leading padding of a step's row: (if level + repeat level) × 30
// points over the steps before it, an else or end lowering its own level.
// An end with no opening step never pushes a row left of 0.
int stepIndentation(const playground::StepList& steps, const playground::Step& step);

// The editor of one workflow: its name, test input, Ask flag and steps.
// Every edit lands in the workflow at once; it never writes a file (its
// host saves when it goes away).
class ChatPlaygroundStepsView : public QWidget {
    Q_OBJECT
public:
    ChatPlaygroundStepsView(std::shared_ptr<PlaygroundModel> model, LLMRegistry* registry,
                            bool editable = true, QWidget* parent = nullptr);
    ~ChatPlaygroundStepsView() override;

    // The controls are named "name", "run" ("Stop" while a run goes on),
    // "addStep", "help", "ask" and "testInput"; each step row is a
    // PlaygroundStepSection.

    // Appends a step of that kind (with its End If or End Repeat).
    void addStep(playground::StepType type);

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuildSteps();
    void runWorkflow();
    void showRunState();
    // Run and Step in the text colour of the palette the view is shown in.
    void colourIcons();

    std::shared_ptr<PlaygroundModel> model_;
    LLMRegistry* registry_;
    bool editable_;
    QLineEdit* name_;
    QToolButton* run_ = nullptr;
    QToolButton* addStep_ = nullptr;
    QMenu* menu_ = nullptr;
    QToolButton* help_ = nullptr;
    QCheckBox* ask_ = nullptr;
    ResizeableTextView* input_ = nullptr;
    QVBoxLayout* list_;
    std::vector<PlaygroundStepSection*> rows_;
    std::unique_ptr<NonDetachablePopover> tags_;
};

}  // namespace tavrinox
