#include "ui/TextViews.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

#include "ui/Theme.h"

namespace tavrinox {

// --- PlaceholderTextView ---

PlaceholderTextView::PlaceholderTextView(QWidget* parent) : QPlainTextEdit(parent) {}

void PlaceholderTextView::setPlaceholder(const QString& text, const QFont& font, const QColor& color) {
    placeholder_ = AttributedText{text, font, color};
}

void PlaceholderTextView::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (!placeholder_ || placeholder_->text.isEmpty() || !document()->isEmpty()) return;
    QPainter painter(viewport());
    painter.setFont(placeholder_->font);
    painter.setPen(placeholder_->color);
    const double margin = document()->documentMargin();
    const QRectF area = QRectF(viewport()->rect()).adjusted(margin, margin, -margin, -margin);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, placeholder_->text);
}

// --- PlaceholderDelegateTextView ---

PlaceholderDelegateTextView::PlaceholderDelegateTextView(QWidget* parent) : PlaceholderTextView(parent) {}

bool PlaceholderDelegateTextView::becomeFirstResponder() {
    if (auto delegate = responderDelegate.lock()) delegate->textViewBecameFirstResponder(this);
    return true;
}

bool PlaceholderDelegateTextView::resignFirstResponder() {
    if (auto delegate = responderDelegate.lock()) delegate->textViewResignedFirstResponder(this);
    return true;
}

void PlaceholderDelegateTextView::focusInEvent(QFocusEvent* event) {
    PlaceholderTextView::focusInEvent(event);
    becomeFirstResponder();
}

void PlaceholderDelegateTextView::focusOutEvent(QFocusEvent* event) {
    PlaceholderTextView::focusOutEvent(event);
    resignFirstResponder();
}

// --- TextViewController ---

TextViewController::TextViewController() = default;

TextViewController::~TextViewController() {
    // A view some parent took is that parent's; ours goes with us.
    if (ownedView_ && ownedView_->parent()) (void)ownedView_.release();
}

QWidget* TextViewController::view() {
    if (view_) return view_;
    if (ownedView_) return ownedView_.get();
    ownedView_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(ownedView_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    textView_ = new PlaceholderTextView(ownedView_.get());
    layout->addWidget(textView_);
    view_ = ownedView_.get();
    return view_;
}

std::unique_ptr<QWidget> TextViewController::takeView() {
    view();
    return std::move(ownedView_);
}

// --- AutoSizingTokenField ---

namespace {
constexpr double chipHeight = 20;
constexpr double chipSpacing = 4;
constexpr double chipPadding = 8;
constexpr double fieldInset = 3;
constexpr double editorMinimumWidth = 60;
}  // namespace

AutoSizingTokenField::AutoSizingTokenField(QWidget* parent) : QWidget(parent), editor_(new QLineEdit(this)) {
    editor_->setObjectName(QStringLiteral("editor"));
    editor_->setFrame(false);
    editor_->installEventFilter(this);
    setFocusProxy(editor_);
    setAttribute(Qt::WA_StyledBackground);
    placeEditor();
}

void AutoSizingTokenField::setMaxSize(std::optional<QSizeF> size) {
    const std::optional<QSizeF> old = maxSize_;
    maxSize_ = size;
    if (maxSize_ && (!old || old->width() != maxSize_->width() || old->height() != maxSize_->height()))
        updateHeight();
}

void AutoSizingTokenField::setExtraSpace(double space) {
    extraSpace_ = space;
    updateHeight();
}

AutoSizingTokenField::HeightConstraint& AutoSizingTokenField::selfHeight() {
    if (!selfHeight_) {
        selfHeight_ = std::make_unique<HeightConstraint>();
        selfHeight_->constant = height();
        setFixedHeight(height());
    }
    return *selfHeight_;
}

QStringList AutoSizingTokenField::tokens() const {
    if (objectValue_.typeId() != QMetaType::QStringList) return {};
    return objectValue_.toStringList();
}

void AutoSizingTokenField::setObjectValue(const QVariant& value) {
    objectValue_ = value;
    placeEditor();
    update();
    emit tokensChanged();
}

std::vector<AutoSizingTokenField::Placed> AutoSizingTokenField::layoutChips(double width,
                                                                            QRectF* editorRect) const {
    std::vector<Placed> placed;
    const QFontMetricsF metrics(font());
    double x = fieldInset, y = fieldInset;
    const double right = std::max(width - fieldInset, fieldInset + 1);
    for (const QString& token : tokens()) {
        const double w = std::min(metrics.horizontalAdvance(token) + 2 * chipPadding, right - fieldInset);
        if (x > fieldInset && x + w > right) {
            x = fieldInset;
            y += chipHeight + chipSpacing;
        }
        placed.push_back({QRectF(x, y, w, chipHeight), token});
        x += w + chipSpacing;
    }
    if (x > fieldInset && x + editorMinimumWidth > right) {
        x = fieldInset;
        y += chipHeight + chipSpacing;
    }
    if (editorRect) *editorRect = QRectF(x, y, std::max(editorMinimumWidth, right - x), chipHeight);
    return placed;
}

double AutoSizingTokenField::fittingHeight(const QSizeF& proposed) const {
    QRectF editorRect;
    layoutChips(proposed.width(), &editorRect);
    return editorRect.bottom() + fieldInset;
}

void AutoSizingTokenField::updateHeight() {
    if (!maxSize_) return;
    const double target = fittingHeight(*maxSize_) + extraSpace_;
    if (height() == target) return;
    auto& constraint = selfHeight();
    constraint.constant = target;
    setFixedHeight(static_cast<int>(std::lround(target)));
}

QSize AutoSizingTokenField::sizeHint() const {
    const double w = maxSize_ ? maxSize_->width() : 240;
    return QSize(static_cast<int>(w), static_cast<int>(std::ceil(fittingHeight(QSizeF(w, 0)))));
}

void AutoSizingTokenField::commitTyped() {
    const QString typed = editor_->text().trimmed();
    editor_->clear();
    if (typed.isEmpty()) return;
    QStringList list = tokens();
    const QStringList adding{typed};
    list << (shouldAddObjects ? shouldAddObjects(adding, int(list.size())) : adding);
    setObjectValue(QVariant(list));
}

void AutoSizingTokenField::setPlaceholder(const QString& text, const QFont& font, const QColor& color) {
    editor_->setPlaceholderText(text);
    editor_->setFont(font);
    QPalette palette = editor_->palette();
    palette.setColor(QPalette::PlaceholderText, color);
    editor_->setPalette(palette);
}

bool AutoSizingTokenField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
            key->text() == QStringLiteral(",")) {
            commitTyped();
            return true;
        }
        if (key->key() == Qt::Key_Backspace && editor_->text().isEmpty() && !tokens().isEmpty()) {
            QStringList list = tokens();
            list.removeLast();
            setObjectValue(QVariant(list));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AutoSizingTokenField::placeEditor() {
    QRectF editorRect;
    layoutChips(width(), &editorRect);
    editor_->setGeometry(editorRect.toRect());
}

void AutoSizingTokenField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeEditor();
}

void AutoSizingTokenField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QColor chipColour = palette().color(QPalette::Highlight);
    for (const Placed& chip : layoutChips(width(), nullptr)) {
        QPainterPath path;
        path.addRoundedRect(chip.chip, chipHeight / 2, chipHeight / 2);
        QColor fill = chipColour;
        fill.setAlphaF(0.25f);
        painter.fillPath(path, fill);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(chip.chip, Qt::AlignCenter, chip.text);
    }
}

// --- RareTextField ---

RareTextField::RareTextField(QWidget* parent) : QLineEdit(parent) {}

void RareTextField::awakeFromNib() {
    QFont styled = font();
    appliedKerning_ = kern * 0.5;
    styled.setLetterSpacing(QFont::AbsoluteSpacing, appliedKerning_);
    setFont(styled);
    if (center) setAlignment(Qt::AlignCenter);
}

}  // namespace tavrinox
