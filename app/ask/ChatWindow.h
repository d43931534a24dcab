#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ask/AIChatMessage.h"
#include "ask/LLMModel.h"
#include "ask/LLMTools.h"

class QComboBox;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

namespace tavrinox {

class AIChatModelNew;
class LLMRegistry;
class MessageAlert;
class StreamOutput;

// One row of the conversation: one text or greeting message, or an
// unbroken run of tool calls. Its id is its first message's.
struct MessageGroup {
    std::vector<AIChatMessage> messages;
    std::int64_t id() const { return messages.front().id; }
    MessageKind kind() const { return messageKind(messages.front()); }
};
std::vector<MessageGroup> messageGroups(const std::vector<AIChatMessage>& history);

// "n tool call" / "n tool calls".
QString toolCallCountText(std::size_t count);
// The time a row shows: the message's id as milliseconds since 1970, but no
// later than one minute before `now`, written relatively ("5 min. ago",
// "Yesterday") in the user's locale.
QString relativeMessageTime(std::int64_t id, std::chrono::system_clock::time_point now);

// Where the chat window goes across its screen: centred on wide screens,
// its right edge kept 544 from the screen's right end on narrower ones, never
// nearer than 32 to the left edge.
int chatWindowX(int screenX, int screenWidth, int windowWidth);

// Only web addresses leave a message for the desktop's opener.
bool isOpenableLink(const QString& link);

// The input field: Return alone sends (a blank text keeps its line break),
// Shift-Return adds a line break; grows with its text up to 120 high.
class ChatInputField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ChatInputField(QWidget* parent = nullptr);
    QString trimmedText() const { return toPlainText().trimmed(); }

signals:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitHeight();
};

class HistoryMessageView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryMessageView(MessageGroup group, QWidget* parent = nullptr);
    void setGroup(MessageGroup group);
    const MessageGroup& group() const { return group_; }
    bool isHovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void rebuild();
    void setHovered(bool hovered);

    MessageGroup group_;
    bool hovered_ = false;
    bool expanded_ = false;
    QLabel* bubble_ = nullptr;
    QPushButton* header_ = nullptr;
    QLabel* time_ = nullptr;
    QWidget* content_ = nullptr;
    std::vector<QWidget*> lines_;
};

// The animated waiting box.
class LoadingView : public QWidget {
public:
    explicit LoadingView(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {60, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* animation_;
};

// The Ask window's content, over the process's conversation and registry.
class ChatViewNew : public QWidget {
    Q_OBJECT
public:
    ChatViewNew(AIChatModelNew& model, LLMRegistry& registry, QWidget* parent = nullptr);
    ~ChatViewNew() override;

    MessageAlert& alert() const { return *alert_; }
    std::vector<HistoryMessageView*> rows() const;

    // The toolbar's parts, which the window places.
    QComboBox* modelPicker() const { return picker_; }
    QLineEdit* searchField() const { return search_; }

    void send();

private:
    void rebuildRows();
    void rebuildPicker();
    void updateSendButton();
    void updateTail();
    void scrollToBottom(int delayMs);

    AIChatModelNew& model_;
    LLMRegistry& registry_;
    QScrollArea* scroll_;
    QVBoxLayout* rowsLayout_;
    QPushButton* older_;
    QLabel* stream_;
    LoadingView* loading_;
    ChatInputField* input_;
    QPushButton* send_;
    QComboBox* picker_;
    QLineEdit* search_;
    std::unique_ptr<MessageAlert> alert_;
    std::map<std::int64_t, HistoryMessageView*> rowsByID_;
    ModelList pickerModels_;
};

// The Ask window: the view with the model picker and the search field in
// its toolbar. Placed and put on every desktop each time it appears.
class ChatWindow : public QMainWindow {
    Q_OBJECT
public:
    ChatWindow(AIChatModelNew& model, LLMRegistry& registry);
    ChatViewNew* view() const { return view_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setUp();
    ChatViewNew* view_;
};

// The chat window shown last, while it exists.
ChatWindow* chatWindow();
// How openAIChat makes the window appear: the app opens its "chat" window
// group. Main thread.
void setChatWindowOpener(std::function<void()> open);
// Opens the window unless it is on screen; with `activate` records "Open AI
// Chat" and brings it forward with the keyboard.
void openAIChat(bool activate);

// Asks the user, on the main thread, whether a tool call may run; blocks
// the calling worker thread until answered.
bool askToRunTool(const ToolRequest& request);

}  // namespace tavrinox
