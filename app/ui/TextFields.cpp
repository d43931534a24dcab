#include "ui/TextFields.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/Theme.h"

namespace tavrinox {

// --- TailTruncatingLabel ---

void TailTruncatingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

// --- TextViewRepresentable ---

TextViewRepresentable::TextViewRepresentable(const QString& text, const QString& placeholder, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller_.takeView().release());
    connect(controller_.textView(), &QPlainTextEdit::textChanged, this, [this] {
        if (!refreshing_) emit textEdited(controller_.textView()->toPlainText());
    });
    refresh(text, placeholder);
}

void TextViewRepresentable::refresh(const QString& text, const QString& placeholder) {
    PlaceholderTextView* view = controller_.textView();
    if (view->toPlainText() != text) {
        refreshing_ = true;
        view->setPlainText(text);
        refreshing_ = false;
    }
    QColor colour = namedColor("tagging-field-placeholder").value_or(QColor(Qt::gray));
    colour.setAlphaF(0.5f);
    view->setPlaceholder(placeholder, systemFont(12, QFont::Medium), colour);
}

QString TextViewRepresentable::text() const {
    return controller_.textView()->toPlainText();
}

// --- TransparentTextField ---

TransparentTextField::TransparentTextField(Configuration configuration, QWidget* parent)
    : QLineEdit(parent), onCommit_(std::move(configuration.onCommit)) {
    setAlignment(configuration.alignment);
    setFont(configuration.font);
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = this->palette();
    if (configuration.textColor.isValid()) palette.setColor(QPalette::Text, configuration.textColor);
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, configuration.placeholderColor);
    setPalette(palette);
    setAutoFillBackground(false);
    if (configuration.placeholder) setPlaceholderText(*configuration.placeholder);
    setText(configuration.text);
}

void TransparentTextField::setShouldFocus(bool focus) {
    if (shouldFocus_ == focus) return;
    shouldFocus_ = focus;
    emit shouldFocusChanged(focus);
}

void TransparentTextField::refresh() {
    if (!shouldFocus_ || focusPending_) return;
    focusPending_ = true;
    QTimer::singleShot(0, this, [this] {
        focusPending_ = false;
        if (window() && window()->isVisible()) setFocus(Qt::OtherFocusReason);
        setShouldFocus(false);
    });
}

void TransparentTextField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (onCommit_) onCommit_();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// --- ResizeableTextView ---

namespace {

// The editor's rounded background.
class EditorBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, textBackgroundColor(this));
    }
};

// The grab area with its small pill.
class ResizeHandle : public QWidget {
public:
    explicit ResizeHandle(QWidget* parent) : QWidget(parent) {
        setCursor(Qt::SizeVerCursor);
        setFixedHeight(static_cast<int>(ResizeableTextView::handleHeight));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor colour = systemTextColor(this);
        colour.setAlphaF(0.5f);
        QPainterPath pill;
        // 50 × 3 with 3 points above it, centred in the 8-point area.
        const double top = (height() - 6) / 2.0 + 3;
        pill.addRoundedRect(QRectF((width() - 50) / 2.0, top, 50, 3), 1.5, 1.5);
        painter.fillPath(pill, colour);
    }
};

}  // namespace

ResizeableTextView::ResizeableTextView(const QString& text, double minHeight, double height, QWidget* parent)
    : QWidget(parent),
      box_(new EditorBox(this)),
      editor_(new QPlainTextEdit(box_)),
      handle_(new ResizeHandle(this)),
      minHeight_(minHeight),
      height_(height) {
    auto* boxLayout = new QVBoxLayout(box_);
    boxLayout->setContentsMargins(4, 7, 4, 7);
    editor_->setObjectName(QStringLiteral("editor"));
    boxLayout->addWidget(editor_);
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setFont(systemFont(12));
    QPalette palette = editor_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    editor_->setPalette(palette);
    editor_->setPlainText(text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(box_);
    layout->addWidget(handle_);
    handle_->installEventFilter(this);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (editable_) emit textEdited(editor_->toPlainText());
    });
    applyHeight();
}

void ResizeableTextView::setPlaceholderText(const QString& text) {
    editor_->setPlaceholderText(text);
}

QString ResizeableTextView::text() const {
    return editor_->toPlainText();
}

void ResizeableTextView::setText(const QString& text) {
    if (editor_->toPlainText() != text) editor_->setPlainText(text);
}

void ResizeableTextView::setEditable(bool editable) {
    editable_ = editable;
    editor_->setReadOnly(!editable);
}

void ResizeableTextView::applyHeight() {
    box_->setFixedHeight(static_cast<int>(std::lround(height_)));
}

bool ResizeableTextView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != handle_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            pressedAt_ = mouse->globalPosition();
            heightAtPress_ = height_;
            dragging_ = false;
            return true;
        }
        case QEvent::MouseMove: {
            if (!pressedAt_) break;
            auto* mouse = static_cast<QMouseEvent*>(event);
            // On the screen: the handle itself moves as the editor grows.
            const QPointF translation = mouse->globalPosition() - *pressedAt_;
            if (!dragging_ && std::hypot(translation.x(), translation.y()) < minimumDragDistance) return true;
            dragging_ = true;
            const double next = std::max(minHeight_, heightAtPress_ + translation.y());
            if (next != height_) {
                height_ = next;
                applyHeight();
                emit heightChanged(height_);
            }
            return true;
        }
        case QEvent::MouseButtonRelease:
            pressedAt_.reset();
            dragging_ = false;
            return true;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

QLabel* boldLabel(const QString& text, QWidget* parent, double scale) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

}  // namespace tavrinox
