#include "ask/ChatWindow.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <future>

#include "analytics/Analytics.h"
#include "ask/AIChatModel.h"
#include "ask/LLMBackend.h"
#include "ask/LLMRegistry.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "platform/x11/WindowDesktops.h"
#include "ui/AlertMessage.h"

namespace tavrinox {

namespace {

const QString bubbleStyle = QStringLiteral(
    "QLabel { background: rgba(128, 128, 128, 51); border-radius: 8px; padding: 8px 10px; color: white; }");

constexpr int bubbleMaxWidth = 640;

// Line breaks stay line breaks, as the user typed them or the model sent
// them; Markdown alone would join the lines of a paragraph.
QString withHardBreaks(const QString& markdown) {
    QString out;
    out.reserve(markdown.size() + 16);
    for (qsizetype i = 0; i < markdown.size(); ++i) {
        const QChar c = markdown[i];
        const bool single = c == '\n' && (i == 0 || markdown[i - 1] != '\n') &&
                            (i + 1 == markdown.size() || markdown[i + 1] != '\n');
        if (single) out += "  ";
        out += c;
    }
    return out;
}

// A bubble as wide as its text wants, up to the column's width.
void fitBubble(QLabel* label) {
    QTextDocument document;
    document.setDefaultFont(label->font());
    if (label->textFormat() == Qt::MarkdownText)
        document.setMarkdown(label->text());
    else
        document.setPlainText(label->text());
    const int ideal = int(std::ceil(document.idealWidth())) + 24;
    label->setMinimumWidth(std::min(ideal, bubbleMaxWidth));
}

QLabel* bubbleLabel(const QString& text, Qt::TextFormat format, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(format);
    label->setText(format == Qt::MarkdownText ? withHardBreaks(text) : text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(false);
    label->setStyleSheet(bubbleStyle);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    label->setMaximumWidth(bubbleMaxWidth);
    fitBubble(label);
    QObject::connect(label, &QLabel::linkActivated, [](const QString& link) {
        if (isOpenableLink(link)) QDesktopServices::openUrl(QUrl(link));
    });
    return label;
}

QPointer<ChatWindow>& lastChatWindow() {
    static QPointer<ChatWindow> window;
    return window;
}

std::function<void()>& chatOpener() {
    static std::function<void()> open;
    return open;
}

}  // namespace

std::vector<MessageGroup> messageGroups(const std::vector<AIChatMessage>& history) {
    std::vector<MessageGroup> groups;
    bool inRun = false;
    for (const auto& message : history) {
        const bool toolCall = messageKind(message) == MessageKind::toolCall;
        if (toolCall && inRun)
            groups.back().messages.push_back(message);
        else
            groups.push_back({{message}});
        inRun = toolCall;
    }
    return groups;
}

QString toolCallCountText(std::size_t count) {
    return QString::number(count) + (count == 1 ? " tool call" : " tool calls");
}

QString relativeMessageTime(std::int64_t id, std::chrono::system_clock::time_point now) {
    const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    const double at = std::min(double(id) / 1000.0, nowSeconds - 60);
    const double ago = nowSeconds - at;
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_NARROW,
                                             UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
    if (U_FAILURE(status)) return {};
    struct Step {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    static const Step steps[] = {{31536000, UDAT_REL_UNIT_YEAR}, {2592000, UDAT_REL_UNIT_MONTH},
                                 {604800, UDAT_REL_UNIT_WEEK},   {86400, UDAT_REL_UNIT_DAY},
                                 {3600, UDAT_REL_UNIT_HOUR},     {60, UDAT_REL_UNIT_MINUTE}};
    const Step* step = &steps[5];
    for (const auto& s : steps)
        if (ago >= s.seconds) {
            step = &s;
            break;
        }
    icu::UnicodeString text;
    formatter.format(-std::floor(ago / step->seconds), step->unit, text, status);
    if (U_FAILURE(status)) return {};
    std::string utf8;
    text.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}

int chatWindowX(int screenX, int screenWidth, int windowWidth) {
    const int centred = int((screenWidth - windowWidth) * 0.5);
    return screenX + std::max(std::min(screenWidth - windowWidth - 544, centred), 32);
}

bool isOpenableLink(const QString& link) {
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

// --- Input ---

ChatInputField::ChatInputField(QWidget* parent) : QPlainTextEdit(parent) {
    setPlaceholderText(QString::fromUtf8("Ask me anything\u2026"));
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    setStyleSheet(
        "QPlainTextEdit { background: rgba(128, 128, 128, 51); color: white; border: none; "
        "border-radius: 7px; padding: 6px; }");
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QPlainTextEdit::textChanged, this, &ChatInputField::fitHeight);
    fitHeight();
}

void ChatInputField::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (isReturn && mods == Qt::NoModifier && !trimmedText().isEmpty()) {
        emit sendRequested();
        return;
    }
    if (isReturn && (mods & Qt::ShiftModifier)) {
        insertPlainText("\n");
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatInputField::fitHeight() {
    const int lines = std::max(1, int(document()->size().height()));
    const int height = std::min(120, lines * fontMetrics().lineSpacing() + 22);
    setFixedHeight(height);
}

// --- Rows ---

HistoryMessageView::HistoryMessageView(MessageGroup group, QWidget* parent)
    : QWidget(parent), group_(std::move(group)) {
    setAttribute(Qt::WA_Hover);
    rebuild();
}

void HistoryMessageView::setGroup(MessageGroup group) {
    const bool same = group.messages == group_.messages;
    group_ = std::move(group);
    if (!same) rebuild();
}

void HistoryMessageView::rebuild() {
    delete layout();
    for (auto* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->deleteLater();
    bubble_ = nullptr;
    header_ = nullptr;
    lines_.clear();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    const auto& first = group_.messages.front();
    if (group_.kind() == MessageKind::toolCall) {
        content_ = new QWidget(this);
        auto* column = new QVBoxLayout(content_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        header_ = new QPushButton(content_);
        header_->setObjectName(QStringLiteral("toolCallHeader"));
        header_->setFlat(true);
        header_->setCursor(Qt::PointingHandCursor);
        header_->setStyleSheet(
            "QPushButton { color: #a0a0a8; font-size: 11px; text-align: left; border: none; }");
        const auto refreshHeader = [this] {
            header_->setText(QString::fromUtf8(expanded_ ? "\u25BE " : "\u25B8 ") +
                             toolCallCountText(group_.messages.size()));
        };
        refreshHeader();
        connect(header_, &QPushButton::clicked, this, [this, refreshHeader] {
            expanded_ = !expanded_;
            refreshHeader();
            for (auto* line : lines_) line->setVisible(expanded_);
        });
        column->addWidget(header_);
        const QString toolName = QString::fromStdString(first.toolName.value_or(""));
        for (const auto& message : group_.messages) {
            auto* line = new QWidget(content_);
            line->setObjectName(QStringLiteral("toolCallLine"));
            auto* parts = new QHBoxLayout(line);
            parts->setContentsMargins(0, 0, 0, 0);
            parts->setSpacing(6);
            auto* tag = new QLabel(message.roleStr == "assistant" ? toolName : "Response: " + toolName, line);
            tag->setObjectName(QStringLiteral("toolCallTag"));
            tag->setStyleSheet(
                "QLabel { color: #a0a0a8; font-size: 11px; border: 1px solid #a0a0a8; "
                "border-radius: 4px; padding: 2px 4px; }");
            auto* text = new QLabel(QString::fromStdString(message.text), line);
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            text->setStyleSheet("QLabel { color: #a0a0a8; font-size: 11px; }");
            parts->addWidget(tag, 0, Qt::AlignTop);
            parts->addWidget(text, 1);
            line->setVisible(expanded_);
            lines_.push_back(line);
            column->addWidget(line);
        }
    } else {
        bubble_ = bubbleLabel(QString::fromStdString(first.text), Qt::MarkdownText, this);
        bubble_->setObjectName(QStringLiteral("bubble"));
        content_ = bubble_;
    }
    time_ = new QLabel(this);
    time_->setObjectName(QStringLiteral("timeStamp"));
    time_->setStyleSheet("QLabel { color: rgba(255, 255, 255, 204); font-size: 11px; }");
    time_->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(first.id);
    time_->setTextFormat(Qt::RichText);
    time_->setText(relativeMessageTime(first.id, std::chrono::system_clock::now()).toHtmlEscaped() +
                   "<br><b>" + QLocale().toString(date.date(), QLocale::ShortFormat).toHtmlEscaped() +
                   "</b>");
    QSizePolicy keep = time_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    time_->setSizePolicy(keep);
    time_->setVisible(hovered_);
    const bool assistant = first.roleStr == "assistant";
    // A run of tool calls takes the column's width for its long arguments.
    const int stretch = group_.kind() == MessageKind::toolCall ? 4 : 0;
    if (assistant) {
        row->addWidget(content_, stretch, Qt::AlignVCenter);
        row->addWidget(time_, 0, Qt::AlignBottom);
        row->addStretch(1);
        row->addSpacing(30);
    } else {
        row->addSpacing(30);
        row->addStretch(1);
        row->addWidget(time_, 0, Qt::AlignBottom);
        row->addWidget(content_, stretch, Qt::AlignVCenter);
    }
}

void HistoryMessageView::setHovered(bool hovered) {
    hovered_ = hovered;
    if (time_) time_->setVisible(hovered);
}

void HistoryMessageView::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QWidget::enterEvent(event);
}

void HistoryMessageView::leaveEvent(QEvent* event) {
    setHovered(false);
    QWidget::leaveEvent(event);
}

// --- Waiting ---

LoadingView::LoadingView(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
    setFixedSize(60, 40);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    // One cycle of the dots at 1.5 times their normal speed.
    animation_->setDuration(int(1200 / 1.5));
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    animation_->start();
}

void LoadingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(128, 128, 128, 51));
    p.drawRoundedRect(rect(), 8, 8);
    const double phase = animation_->currentValue().toDouble();
    for (int i = 0; i < 3; ++i) {
        const double t = std::fmod(phase + 1.0 - i / 3.0, 1.0);
        const double lift = std::sin(t * M_PI);
        p.setBrush(QColor(255, 255, 255, int(90 + 150 * lift)));
        p.drawEllipse(QPointF(18 + i * 12, 20 - 4 * lift), 3.5, 3.5);
    }
}

// --- The view ---

ChatViewNew::ChatViewNew(AIChatModelNew& model, LLMRegistry& registry, QWidget* parent)
    : QWidget(parent), model_(model), registry_(registry) {
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 36));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(44, 44, 52));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(50, 50, 58));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(160, 160, 168));
    setPalette(dark);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 16);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("scrollArea"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setMinimumHeight(200);
    auto* content = new QWidget(scroll_);
    rowsLayout_ = new QVBoxLayout(content);
    rowsLayout_->setContentsMargins(16, 16, 16, 16);
    rowsLayout_->setSpacing(15);
    older_ = new QPushButton("Show older messages", content);
    older_->setObjectName(QStringLiteral("olderButton"));
    older_->setFlat(true);
    older_->setCursor(Qt::PointingHandCursor);
    older_->setStyleSheet("QPushButton { color: #a0a0a8; text-decoration: underline; border: none; }");
    rowsLayout_->addWidget(older_, 0, Qt::AlignHCenter);
    stream_ = bubbleLabel({}, Qt::PlainText, content);
    stream_->setObjectName(QStringLiteral("streamBubble"));
    loading_ = new LoadingView(content);
    loading_->setObjectName(QStringLiteral("loadingView"));
    rowsLayout_->addWidget(stream_, 0, Qt::AlignLeft);
    rowsLayout_->addWidget(loading_, 0, Qt::AlignLeft);
    rowsLayout_->addStretch(1);
    scroll_->setWidget(content);
    column->addWidget(scroll_, 1);

    auto* inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(16, 0, 16, 0);
    inputRow->setSpacing(12);
    input_ = new ChatInputField(this);
    input_->setObjectName(QStringLiteral("inputField"));
    send_ = new QPushButton("SEND", this);
    send_->setObjectName(QStringLiteral("sendButton"));
    QFont sendFont = send_->font();
    sendFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    send_->setFont(sendFont);
    send_->setCursor(Qt::PointingHandCursor);
    send_->setStyleSheet(
        "QPushButton { color: white; background: rgba(0, 0, 0, 1); border: 2px solid white; "
        "border-radius: 5px; padding: 10px 22px; } QPushButton:disabled { color: #707078; "
        "border-color: #707078; }");
    inputRow->addWidget(input_, 1, Qt::AlignVCenter);
    inputRow->addWidget(send_, 0, Qt::AlignVCenter);
    column->addLayout(inputRow);

    picker_ = new QComboBox(this);
    picker_->setMinimumWidth(260);
    picker_->setToolTip("Model");
    search_ = new QLineEdit(this);
    search_->setPlaceholderText("Search");
    search_->setClearButtonEnabled(true);
    search_->setMaximumWidth(240);
    alert_ = std::make_unique<MessageAlert>(this);

    connect(older_, &QPushButton::clicked, this, [this] { model_.loadOlderMessages(); });
    connect(send_, &QPushButton::clicked, this, &ChatViewNew::send);
    connect(input_, &ChatInputField::sendRequested, this, &ChatViewNew::send);
    connect(input_, &QPlainTextEdit::textChanged, this, &ChatViewNew::updateSendButton);
    connect(search_, &QLineEdit::returnPressed, this,
            [this] { model_.search(search_->text().toStdString()); });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty()) model_.search("");
    });
    connect(picker_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const QVariant data = picker_->itemData(index);
        if (data.isValid() && data.toInt() < int(pickerModels_.size()))
            model_.setSelectedModel(pickerModels_[data.toInt()]);
    });
    connect(&model_, &AIChatModelNew::historyChanged, this, [this] {
        rebuildRows();
        scrollToBottom(100);
    });
    connect(&model_, &AIChatModelNew::isLoadingChanged, this, [this] {
        updateSendButton();
        updateTail();
        if (model_.isLoading()) scrollToBottom(100);
    });
    connect(&model_, &AIChatModelNew::selectedModelChanged, this, &ChatViewNew::rebuildPicker);
    connect(&model_.streamOutput(), &StreamOutput::displayedTextChanged, this, &ChatViewNew::updateTail);
    connect(&model_.streamOutput(), &StreamOutput::debouncedTextDidChange, this,
            [this] { scrollToBottom(0); });
    connect(&registry_, &LLMRegistry::changed, this, &ChatViewNew::rebuildPicker);
    connect(&registry_, &LLMRegistry::edited, this, &ChatViewNew::rebuildPicker);
    rebuildRows();
    rebuildPicker();
    updateSendButton();
    updateTail();
}

ChatViewNew::~ChatViewNew() = default;

std::vector<HistoryMessageView*> ChatViewNew::rows() const {
    std::vector<HistoryMessageView*> out;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* row = qobject_cast<HistoryMessageView*>(rowsLayout_->itemAt(i)->widget()))
            out.push_back(row);
    return out;
}

void ChatViewNew::rebuildRows() {
    const auto groups = messageGroups(model_.history());
    std::map<std::int64_t, HistoryMessageView*> kept;
    for (const auto& group : groups) {
        auto found = rowsByID_.find(group.id());
        HistoryMessageView* row = nullptr;
        if (found != rowsByID_.end()) {
            row = found->second;
            rowsByID_.erase(found);
            row->setGroup(group);
            rowsLayout_->removeWidget(row);
        } else {
            row = new HistoryMessageView(group, scroll_->widget());
        }
        kept[group.id()] = row;
    }
    for (auto& [id, row] : rowsByID_) row->deleteLater();
    rowsByID_ = std::move(kept);
    // Rows in history order after the "older" button, before the tail.
    int at = 1;
    for (const auto& group : groups) {
        auto* row = rowsByID_[group.id()];
        rowsLayout_->insertWidget(at++, row);
        row->show();
    }
}

void ChatViewNew::rebuildPicker() {
    picker_->clear();
    pickerModels_.clear();
    int selected = -1;
    for (const auto& backend : registry_.allBackends()) {
        for (const auto& model : backend->supportedModels()) {
            const QString label = QString::fromStdString(model->displayName() + " (" + backend->name() + ")");
            picker_->addItem(label, int(pickerModels_.size()));
            if (selected < 0 && model_.selectedModel() && model->sameAs(*model_.selectedModel()))
                selected = picker_->count() - 1;
            pickerModels_.push_back(model);
        }
        picker_->insertSeparator(picker_->count());
    }
    if (selected >= 0) picker_->setCurrentIndex(selected);
}

void ChatViewNew::updateSendButton() {
    // One question at a time: a second would interleave with the first.
    send_->setEnabled(!input_->trimmedText().isEmpty() && !model_.isLoading());
}

void ChatViewNew::updateTail() {
    const QString shown = QString::fromStdString(model_.streamOutput().displayedText());
    stream_->setText(shown);
    fitBubble(stream_);
    stream_->setVisible(!shown.isEmpty());
    loading_->setVisible(shown.isEmpty() && model_.isLoading());
}

void ChatViewNew::scrollToBottom(int delayMs) {
    QPointer<QScrollArea> area(scroll_);
    QTimer::singleShot(delayMs, this, [area] {
        if (area) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    });
}

void ChatViewNew::send() {
    const QString q = input_->trimmedText();
    if (q.isEmpty() || model_.isLoading()) return;
    input_->clear();
    trackAnalyticsEvent("Send AI Chat Message",
                        {{"Messages", std::to_string(messageGroups(model_.history()).size())}});
    QPointer<ChatViewNew> self(this);
    model_.send(q.toStdString(), [self](std::exception_ptr error) {
        if (!error || !self) return;
        AlertMessage message;
        message.title = "Error Sending Query";
        message.error = error;
        self->alert_->setMessage(std::move(message));
    });
}

// --- The window ---

ChatWindow::ChatWindow(AIChatModelNew& model, LLMRegistry& registry)
    : view_(new ChatViewNew(model, registry, this)) {
    setWindowTitle("Ask");
    setCentralWidget(view_);
    auto* bar = addToolBar("Ask");
    bar->setMovable(false);
    bar->setFloatable(false);
    auto* spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(new QLabel("Model ", bar));
    bar->addWidget(view_->modelPicker());
    bar->addWidget(spacer);
    bar->addWidget(view_->searchField());
    setPalette(view_->palette());
    bar->setStyleSheet(
        "QToolBar { background: rgb(38, 38, 46); border: none; padding: 4px; } QLabel { color: white; }");
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        view_->searchField()->setFocus(Qt::ShortcutFocusReason);
        view_->searchField()->selectAll();
    });
}

void ChatWindow::showEvent(QShowEvent* event) {
    setUp();
    QMainWindow::showEvent(event);
}

void ChatWindow::setUp() {
    if (auto& last = lastChatWindow(); last && last != this) last->close();
    lastChatWindow() = this;
    resize(900, 700);
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        const int width = std::max(frameGeometry().width(), 900);
        const int y = area.y() + (area.height() - frameGeometry().height()) / 2;
        move(chatWindowX(area.x(), area.width(), width), std::max(area.y(), y));
    }
    const auto id = std::uint32_t(winId());
    QTimer::singleShot(0, this, [id] { platform::setOnAllDesktops(id); });
}

ChatWindow* chatWindow() {
    return lastChatWindow();
}

void setChatWindowOpener(std::function<void()> open) {
    chatOpener() = std::move(open);
}

void openAIChat(bool activate) {
    auto* window = chatWindow();
    if (!window || !window->isVisible()) {
        if (chatOpener())
            chatOpener()();
        else
            qCInfo(mnemix::OSLog::lifecycle(), "the Ask chat is not available");
    }
    if (!activate) return;
    trackAnalyticsEvent("Open AI Chat");
    QTimer::singleShot(0, [] {
        if (auto* w = chatWindow()) {
            w->raise();
            w->activateWindow();
        }
    });
}

bool askToRunTool(const ToolRequest& request) {
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    // Shown without a nested event loop; the answer arrives when it closes.
    mnemix::runOnMain([request, answer] {
        auto* box = new QMessageBox(chatWindow());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setIcon(QMessageBox::Question);
        box->setWindowTitle("Ask");
        const bool http = request.toolName == "http";
        box->setText(http ? "The assistant wants to send a web request."
                          : "The assistant wants to run a script on this computer.");
        QString shown = QString::fromStdString(request.summary);
        if (shown.size() > 3000) shown = shown.left(3000) + QString::fromUtf8("\u2026");
        box->setInformativeText(
            (http ? QString() : "It runs with your rights. Only allow what you understand.\n\n") + shown);
        auto* allow = box->addButton(http ? "Send" : "Run", QMessageBox::AcceptRole);
        auto* deny = box->addButton(http ? "Don't Send" : "Don't Run", QMessageBox::RejectRole);
        box->setDefaultButton(deny);
        box->setEscapeButton(deny);
        QObject::connect(box, &QMessageBox::finished, box,
                         [box, allow, answer] { answer->set_value(box->clickedButton() == allow); });
        box->open();
    });
    return future.get();
}

}  // namespace tavrinox
