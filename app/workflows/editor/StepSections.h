#pragma once

#include <QGroupBox>
#include <QPointer>
#include <QStringList>
#include <memory>

#include "workflows/Steps.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QToolButton;
class QWidget;

namespace tavrinox {

class LLMRegistry;
class NonDetachablePopover;
class PlaygroundModel;

// The frame every step row shares: run mark, "Step N: <kind>", the
// section's accessory, move and delete buttons, help, then the section's
// controls and the step's error or output. Follows the step's published
// fields; the number is fixed for the frame's life (the editor makes new
// frames whenever the list changes).
class PlaygroundStepSection : public QGroupBox {
    Q_OBJECT
public:
    PlaygroundStepSection(PlaygroundModel& model, std::shared_ptr<playground::Step> step, std::size_t number,
                          QWidget* content, QWidget* accessory, QStringList help, bool editable,
                          QWidget* parent = nullptr);
    ~PlaygroundStepSection() override;

    // Its controls carry object names ("up", "down", "delete", "help",
    // "title", "mark", "error", "outputLabel", "output") for tests and
    // the accessibility tree.

private:
    void updateStatus();
    void updateResult();
    void move(int offset);

    PlaygroundModel& model_;
    std::shared_ptr<playground::Step> step_;
    std::size_t number_;
    QLabel* mark_;
    QLabel* title_;
    QProgressBar* spinner_;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    QToolButton* delete_ = nullptr;
    QToolButton* helpButton_;
    QLabel* error_;
    QLabel* outputLabel_;
    QWidget* outputGroup_;
    QPlainTextEdit* output_;
    std::unique_ptr<NonDetachablePopover> help_;
};

// The frame with the section of the step's kind (prompt, SQL, script, set
// variable, if, else, end if, repeat, end repeat) inside it.
PlaygroundStepSection* makeStepSection(PlaygroundModel& model, const std::shared_ptr<playground::Step>& step,
                                       std::size_t number, LLMRegistry* registry, bool editable,
                                       QWidget* parent = nullptr);

// The help lines of a step's section, Markdown inline.
QStringList stepHelp(const playground::Step& step);

}  // namespace tavrinox
