#pragma once

#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "shell/WindowGroups.h"

namespace tavrinox {

// Edits the instructions that replace the assistant's built-in prompt
// (chatDebugInstructions); every edit is written through at once.
class ChatPromptDebugView : public QWidget {
public:
    explicit ChatPromptDebugView(mnemix::StringDefaultBinding instructions, QWidget* parent = nullptr);
    QPushButton* clearButton() const { return clear_; }

private:
    void show(const std::string& text);

    mnemix::StringDefaultBinding instructions_;
    QPushButton* reset_;
    QPushButton* clear_;
    QPlainTextEdit* editor_;
};

}  // namespace tavrinox
