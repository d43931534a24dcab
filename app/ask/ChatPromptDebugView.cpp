#include "ask/ChatPromptDebugView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ask/LLM.h"

namespace tavrinox {

ChatPromptDebugView::ChatPromptDebugView(mnemix::StringDefaultBinding instructions, QWidget* parent)
    : QWidget(parent),
      instructions_(std::move(instructions)),
      reset_(new QPushButton("Reset to Default", this)),
      clear_(new QPushButton("Clear", this)),
      editor_(new QPlainTextEdit(this)) {
    setWindowTitle("Chat Prompt Debugger");
    auto* column = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    reset_->setObjectName(QStringLiteral("resetButton"));
    editor_->setObjectName(QStringLiteral("editor"));
    buttons->addWidget(reset_);
    buttons->addWidget(clear_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    editor_->setMinimumSize(400, 300);
    column->addWidget(editor_, 1);
    show(instructions_.value());
    connect(editor_, &QPlainTextEdit::textChanged, this,
            [this] { instructions_.setValue(editor_->toPlainText().toStdString()); });
    connect(reset_, &QPushButton::clicked, this, [this] { show(LLM::systemPrompt()); });
    connect(clear_, &QPushButton::clicked, this, [this] { show(""); });
}

void ChatPromptDebugView::show(const std::string& text) {
    editor_->setPlainText(QString::fromStdString(text));
    instructions_.setValue(text);
}

}  // namespace tavrinox
