#include "calls/views/LiveTranscriptionView.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "calls/CallTexts.h"
#include "calls/LiveTranscriptionViewModel.h"
#include "ui/SwipeEvent.h"
#include "ui/TextFields.h"

namespace tavrinox {

namespace {

constexpr int idRole = Qt::UserRole + 1;

QString rowText(const mnemix::TranscriptionSegment& segment) {
    const QString text = QString::fromStdString(segment.text);
    return segment.speaker ? QString::fromStdString(*segment.speaker) + QStringLiteral(": ") + text : text;
}

// Rows 2 points apart from each other and 12 from the sides, the
// highlight filling the whole row.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int vertical = 2;
    static constexpr int horizontal = 12;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant background = index.data(Qt::BackgroundRole);
        if (background.canConvert<QBrush>()) painter->fillRect(option.rect, background.value<QBrush>());
        painter->setPen(option.palette.color(QPalette::Text));
        painter->setFont(option.font);
        painter->drawText(option.rect.adjusted(horizontal, vertical, -horizontal, -vertical),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, index.data().toString());
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int width = std::max(40, option.rect.width() > 0 ? option.rect.width() : 300) - 2 * horizontal;
        const QRect text = option.fontMetrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap,
                                                           index.data().toString());
        return {width + 2 * horizontal, text.height() + 2 * vertical};
    }
};

const char* capsuleStyle =
    "background: rgba(235,235,240,215); color: rgba(0,0,0,190); border-radius: 11px; padding: 4px 10px;"
    " font-weight: 500;";

}  // namespace

QString liveTranscriptionTitle(const mnemix::Call& call) {
    if (call.title) return QString::fromStdString(*call.title);
    if (call.isAudioCapture()) return QStringLiteral("Manual Capture");
    return QStringLiteral("No Title\n(Click to edit)");
}

LiveTranscriptionView::LiveTranscriptionView(LiveTranscriptionViewModel& model,
                                             std::function<void(const mnemix::Call&)> saveTitle,
                                             QWidget* parent)
    : QWidget(parent), model_(model), saveTitle_(std::move(saveTitle)) {
    setObjectName(QStringLiteral("LiveTranscriptionView"));
    setMouseTracking(true);
    pages_ = new QStackedLayout(this);

    auto* empty = new QLabel(QStringLiteral("No call to display"));
    empty->setAlignment(Qt::AlignCenter);
    pages_->addWidget(empty);

    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(4);
    QFont bold = font();
    bold.setBold(true);
    title_ = new QLabel;
    title_->setObjectName(QStringLiteral("LiveTitle"));
    title_->setFont(bold);
    title_->setAlignment(Qt::AlignCenter);
    title_->setContentsMargins(16, 0, 16, 0);
    title_->installEventFilter(this);
    // No placeholder: the field starts with the title shown.
    titleField_ = new TextViewRepresentable(newTitle_, QString());
    titleField_->setObjectName(QStringLiteral("LiveTitleField"));
    connect(titleField_, &TextViewRepresentable::textEdited, this,
            [this](const QString& text) { newTitle_ = text; });
    QPlainTextEdit* editor = titleField_->textView();
    editor->setObjectName(QStringLiteral("LiveTitleEditor"));
    editor->setFont(bold);
    // Two lines, always reserved.
    editor->setFixedHeight(QFontMetrics(bold).lineSpacing() * 2 + 12);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->installEventFilter(this);
    editor->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: rgb(44,44,50); color: rgb(235,235,240);"
                       " border: 1px solid rgb(80,80,90); border-radius: 4px; }"));
    editor->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
    titleField_->hide();
    column->addWidget(title_);
    auto* editorRow = new QHBoxLayout;
    editorRow->setContentsMargins(16, 0, 16, 0);
    editorRow->addWidget(titleField_);
    column->addLayout(editorRow);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);

    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("LiveTranscript"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWordWrap(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; color: rgb(235,235,240); }"));
    list_->setItemDelegate(new RowDelegate(list_));
    list_->setResizeMode(QListView::Adjust);
    // Scrolling still moves the list; an up or down movement over it also
    // stops the following and shows the top line's time.
    new OnSwipe(list_, [this](const SwipeEvent& swipe) {
        const auto direction = swipe.direction();
        if (direction != SwipeEvent::Direction::up && direction != SwipeEvent::Direction::down) return;
        // After the list moved.
        QMetaObject::invokeMethod(
            this, [this, up = direction == SwipeEvent::Direction::up] { wheelMoved(up); },
            Qt::QueuedConnection);
    });
    column->addWidget(list_, 1);
    auto* bottom = new QFrame;
    bottom->setFrameShape(QFrame::HLine);
    column->addWidget(bottom);
    pages_->addWidget(page);

    // Over the transcript, on top of the list; the list between the two
    // capsules stays usable.
    overlayLabel_ = new QLabel(list_);
    overlayLabel_->setObjectName(QStringLiteral("LiveScrollTime"));
    overlayLabel_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    overlayLabel_->setStyleSheet(QString::fromLatin1(capsuleStyle));
    overlayLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlayLabel_->hide();
    latest_ = new QPushButton(QStringLiteral("Scroll to latest  \u2193"), list_);
    latest_->setObjectName(QStringLiteral("ScrollToLatest"));
    latest_->setFlat(true);
    latest_->setCursor(Qt::PointingHandCursor);
    latest_->setStyleSheet(
        QStringLiteral("QPushButton { %1 border: none; }").arg(QString::fromLatin1(capsuleStyle)));
    latest_->hide();

    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(static_cast<int>(LiveTranscriptionViewModel::refreshInterval * 1000));
    connect(refreshTimer_, &QTimer::timeout, &model_, &LiveTranscriptionViewModel::refresh);
    hideOverlay_ = new QTimer(this);
    hideOverlay_->setSingleShot(true);
    hideOverlay_->setInterval(overlayHideMs);
    connect(hideOverlay_, &QTimer::timeout, this, [this] {
        showTimestamp_ = false;
        updateOverlay();
    });

    connect(latest_, &QPushButton::clicked, this, [this] { setAutoScroll(true); });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = list_->row(item);
        if (row >= 0 && static_cast<std::size_t>(row) < model_.phrases().size())
            model_.updatePosition(model_.phrases()[static_cast<std::size_t>(row)].startTimestamp);
    });
    connect(list_, &QWidget::customContextMenuRequested, this, &LiveTranscriptionView::showRowMenu);
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateLastShown(); });
    connect(&model_, &LiveTranscriptionViewModel::callChanged, this, &LiveTranscriptionView::callChanged);
    connect(&model_, &LiveTranscriptionViewModel::phrasesChanged, this,
            &LiveTranscriptionView::phrasesChanged);
    connect(&model_, &LiveTranscriptionViewModel::phraseIdChanged, this,
            &LiveTranscriptionView::phraseIdChanged);
    callChanged();
    phrasesChanged();
    highlightId_ = model_.phraseId();
}

bool LiveTranscriptionView::refreshTimerActive() const {
    return refreshTimer_->isActive();
}

void LiveTranscriptionView::callChanged() {
    const auto& call = model_.call();
    pages_->setCurrentIndex(call ? 1 : 0);
    // A new call takes the focus from the title field, which ends editing.
    if (editTitle_) endEditing(false);
    if (call) title_->setText(liveTranscriptionTitle(*call));
}

void LiveTranscriptionView::phrasesChanged() {
    // Rows are changed in place so the list keeps where it is scrolled to.
    const auto& phrases = model_.phrases();
    while (list_->count() > static_cast<int>(phrases.size())) delete list_->takeItem(list_->count() - 1);
    const QColor accent = palette().color(QPalette::Highlight);
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        QListWidgetItem* item = static_cast<int>(i) < list_->count() ? list_->item(static_cast<int>(i))
                                                                     : new QListWidgetItem(list_);
        const QString text = rowText(phrases[i]);
        if (item->text() != text) item->setText(text);
        const std::int64_t id = phrases[i].id.value_or(-1);
        item->setData(idRole, QVariant::fromValue<qlonglong>(id));
        QColor background = accent;
        background.setAlphaF(0.5);
        item->setBackground(highlightId_ > 0 && id == highlightId_ ? QBrush(background)
                                                                   : QBrush(Qt::transparent));
    }
    if (lastShownIdx_ >= static_cast<int>(phrases.size())) updateOverlay();
}

void LiveTranscriptionView::phraseIdChanged(std::int64_t id) {
    if (autoScroll_) scrollToPhrase(id);
    highlightId_ = id;
    phrasesChanged();
}

void LiveTranscriptionView::scrollToPhrase(std::int64_t id) {
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->data(idRole).toLongLong() == id) {
            list_->scrollToItem(list_->item(row), QAbstractItemView::PositionAtBottom);
            return;
        }
}

void LiveTranscriptionView::setAutoScroll(bool on) {
    const bool changed = autoScroll_ != on;
    autoScroll_ = on;
    if (changed && on && highlightId_ >= 0) scrollToPhrase(highlightId_);
}

QPlainTextEdit* LiveTranscriptionView::titleEditor() const {
    return titleField_->textView();
}

void LiveTranscriptionView::startEditing() {
    newTitle_ = title_->text();
    titleField_->refresh(newTitle_, QString());
    editTitle_ = true;
    title_->hide();
    titleField_->show();
    titleEditor()->setFocus(Qt::MouseFocusReason);
    titleEditor()->moveCursor(QTextCursor::End);
}

void LiveTranscriptionView::endEditing(bool save) {
    if (!editTitle_) return;
    editTitle_ = false;
    if (save && model_.call()) {
        if (const auto title = submittedTitle(newTitle_)) {
            model_.setCallTitle(*title);
            if (saveTitle_) saveTitle_(*model_.call());
        }
    }
    titleField_->hide();
    title_->show();
    if (model_.call()) title_->setText(liveTranscriptionTitle(*model_.call()));
}

void LiveTranscriptionView::wheelMoved(bool up) {
    scrollUp_ = up;
    autoScroll_ = false;
    showTimestamp_ = true;
    hideOverlay_->start();
    updateLastShown();
}

void LiveTranscriptionView::updateLastShown() {
    // The line at the top of the visible part; the next one when the top
    // row is half gone.
    const QModelIndex top = list_->indexAt(QPoint(4, 1));
    lastShownIdx_ = top.isValid() ? top.row() : -1;
    updateOverlay();
}

void LiveTranscriptionView::updateOverlay() {
    const auto& phrases = model_.phrases();
    const bool valid = lastShownIdx_ >= 0 && static_cast<std::size_t>(lastShownIdx_) < phrases.size();
    if (showTimestamp_ && valid) {
        const auto& line = phrases[static_cast<std::size_t>(lastShownIdx_)];
        overlayLabel_->setText(transcriptTimeText(line.startTimestamp) + QStringLiteral(", ") +
                               liveLineAge(mnemix::Date::now().timeIntervalSince(line.startTimestamp)));
        placeOverlay();
        overlayLabel_->show();
        latest_->show();
    } else {
        overlayLabel_->hide();
        latest_->hide();
    }
}

void LiveTranscriptionView::showRowMenu(const QPoint& at) {
    QListWidgetItem* item = list_->itemAt(at);
    if (!item) return;
    const auto row = static_cast<std::size_t>(list_->row(item));
    if (row >= model_.phrases().size()) return;
    const auto segment = model_.phrases()[row];
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("LiveRowMenu"));
    const QIcon icon = QIcon::fromTheme(QStringLiteral("edit-copy"));
    menu.addAction(icon, QStringLiteral("Copy"), [segment] { copyTranscript({segment}, false); });
    menu.addAction(icon, QStringLiteral("Copy w/ Timestamp"), [segment] { copyTranscript({segment}, true); });
    menu.addAction(icon, QStringLiteral("Copy All"), [this] { copyTranscript(model_.phrases(), false); });
    menu.addAction(icon, QStringLiteral("Copy All w/ Timestamps"),
                   [this] { copyTranscript(model_.phrases(), true); });
    menu.exec(list_->viewport()->mapToGlobal(at));
}

bool LiveTranscriptionView::eventFilter(QObject* watched, QEvent* event) {
    if (title_ && watched == title_ && event->type() == QEvent::MouseButtonRelease) {
        startEditing();
        return true;
    }
    if (watched == titleEditor()) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Shift+Return types a second line.
                if (key->modifiers() & Qt::ShiftModifier) return false;
                endEditing(true);
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                endEditing(false);
                return true;
            }
        }
        if (event->type() == QEvent::FocusOut && editTitle_) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // A context menu of the field keeps editing.
            if (reason != Qt::PopupFocusReason) endEditing(false);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LiveTranscriptionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!refreshTimer_->isActive()) refreshTimer_->start();
    setAutoScroll(true);
    highlightId_ = model_.phraseId();
}

void LiveTranscriptionView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    refreshTimer_->stop();
    setAutoScroll(true);
}

void LiveTranscriptionView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Also reported when a menu of the view opens over it.
    if (QApplication::activePopupWidget() && QApplication::activePopupWidget() != window()) return;
    if (!rect().contains(mapFromGlobal(QCursor::pos()))) emit dismissRequested();
}

void LiveTranscriptionView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlay();
}

void LiveTranscriptionView::placeOverlay() {
    const QRect area = list_->viewport()->geometry();
    overlayLabel_->adjustSize();
    latest_->adjustSize();
    overlayLabel_->move(area.center().x() - overlayLabel_->width() / 2, area.top() + 6);
    latest_->move(area.center().x() - latest_->width() / 2, area.bottom() - 6 - latest_->height());
}

}  // namespace tavrinox
