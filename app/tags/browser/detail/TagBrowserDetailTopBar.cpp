#include "tags/browser/detail/TagBrowserDetailTopBar.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <string_view>

#include "tags/browser/TagBrowserImages.h"
#include "tags/browser/TagBrowserState.h"
#include "tags/browser/detail/TagBrowserDetailViewManager.h"
#include "tags/popover/TagCreationRepresentation.h"
#include "tags/support/TaggingImages.h"
#include "ui/HoverTracking.h"
#include "ui/Popover.h"

namespace tavrinox {

namespace {

const QColor titleInk(51, 51, 63);
constexpr int barHeight = 44;
constexpr double dimmed = 0.4;
constexpr double hovered = 0.8;

QString styleOf(int size, const char* weight, const QColor& ink) {
    return QStringLiteral("background: transparent; font-size: %1px; font-weight: %2; color: %3;")
        .arg(size)
        .arg(weight)
        .arg(ink.name());
}

void setOpacity(QWidget* widget, double opacity) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

std::optional<QString> dataValue(const TagBrowserTag& tag, const char* key) {
    if (!tag.moment || !tag.moment->data) return std::nullopt;
    const auto found = tag.moment->data->find(key);
    if (found == tag.moment->data->end()) return std::nullopt;
    return QString::fromStdString(found->second);
}

}  // namespace

TopButton::TopButton(std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(4, 2, 4, 2);
    row_->setSpacing(6);
    setOpacity(this, dimmed);
    // On the next turn: the action changes the selection, which may rebuild
    // the detail and this button with it.
    connect(this, &QAbstractButton::clicked, this,
            [action = std::move(action)] { QMetaObject::invokeMethod(qApp, action, Qt::QueuedConnection); });
}

void TopButton::addImage(const QImage& image, bool tinted, double opacity) {
    auto* label = new QLabel(this);
    label->setPixmap(QPixmap::fromImage(tinted ? tintedTemplate(image, tagBrowserInk) : image));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (opacity < 1.0) setOpacity(label, opacity);
    row_->addWidget(label);
}

void TopButton::addText(const QString& text) {
    auto* label = new QLabel(text, this);
    label->setObjectName("buttonText");
    label->setStyleSheet(styleOf(11, "500", tagBrowserInk));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row_->addWidget(label);
}

QSize TopButton::sizeHint() const {
    return row_->sizeHint();
}

void TopButton::paintEvent(QPaintEvent*) {}

void TopButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHover(true);
}

void TopButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHover(false);
}

void TopButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    // A button that appears under the pointer starts hovered.
    setHover(mouseIsInside(this));
}

void TopButton::setHover(bool hover) {
    setOpacity(this, hover ? hovered : dimmed);
}

TagBrowserDetailTopBar::TagBrowserDetailTopBar(TagBrowserState& state,
                                               std::shared_ptr<TagBrowserDetailViewManager> manager,
                                               QWidget* parent)
    : QWidget(parent), state_(state), manager_(std::move(manager)) {
    setObjectName("tagBrowserDetailTopBar");
    setFixedHeight(barHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);

    const auto button = [this, row](const char* name, const char* image, std::function<void()> action) {
        auto* made = new TopButton(std::move(action), this);
        made->setObjectName(name);
        // The back arrow keeps its own colours; the rest are templates.
        made->addImage(tagBrowserImage(image), std::string_view(image) != "tags_back");
        row->addWidget(made);
        return made;
    };
    // The actions outlive the bar: they hold the state and the manager only.
    QPointer<TagBrowserState> shared(&state_);
    button("backButton", "tags_back", [shared] {
        if (shared) shared->setSelectedIndex(std::nullopt);
    });

    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    title_ = new QLabel(this);
    title_->setObjectName("detailTitle");
    title_->setStyleSheet(styleOf(14, "bold", titleInk));
    url_ = new QLabel(this);
    url_->setObjectName("detailUrl");
    url_->setStyleSheet(styleOf(12, "normal", titleInk));
    setOpacity(url_, 0.8);
    titles->addStretch();
    titles->addWidget(title_);
    titles->addWidget(url_);
    titles->addStretch();
    row->addLayout(titles, 1);

    auto* viewer = button("openInViewerButton", "tags_mnemix", [manager = manager_] {
        if (manager) manager->openInViewer();
    });
    viewer->addText(QStringLiteral("Open in Viewer"));
    viewer->addImage(tagBrowserImage("tags_new_window"), true, 0.5);

    auto* edit = button("editButton", "tags_edit", [shared] {
        if (shared) shared->setTagEditorVisible(!shared->tagEditorVisible());
    });
    // The tag form over the stored moment; a phone screenshot has none, and
    // its popover opens empty.
    editor_ = std::make_unique<NonDetachablePopover>(edit, [this](QWidget* frame) -> QWidget* {
        const auto tag = state_.selectedTag();
        if (!tag || !tag->moment) {
            auto* empty = new QWidget(frame);
            empty->setObjectName("emptyTagEditor");
            empty->setFixedSize(240, 60);
            return empty;
        }
        auto* form = new TagCreationRepresentation(
            *tag->moment, [this](bool visible) { state_.setTagEditorVisible(visible); }, {}, frame);
        form->setObjectName("tagEditor");
        return form;
    });
    connect(editor_.get(), &NonDetachablePopover::presentedChanged, this,
            [this](bool presented) { state_.setTagEditorVisible(presented); });
    connect(&state_, &TagBrowserState::tagEditorVisibleChanged, this,
            [this] { editor_->setPresented(state_.tagEditorVisible()); });

    button("previousButton", "tags_prev", [manager = manager_] {
        if (manager) manager->selectPrevious();
    });
    counter_ = new QLabel(this);
    counter_->setObjectName("positionCounter");
    counter_->setStyleSheet(styleOf(11, "500", tagBrowserInk));
    setOpacity(counter_, dimmed);
    row->addWidget(counter_);
    button("nextButton", "tags_next", [manager = manager_] {
        if (manager) manager->selectNext();
    });

    connect(&state_, &TagBrowserState::selectedIndexChanged, this, [this] { refresh(); });
    connect(&state_, &TagBrowserState::filteredTagsChanged, this, [this] { refresh(); });
    refresh();
}

TagBrowserDetailTopBar::~TagBrowserDetailTopBar() = default;

void TagBrowserDetailTopBar::refresh() {
    const auto tag = state_.selectedTag();
    std::optional<QString> url;
    QString title = QStringLiteral("--");
    if (tag) {
        title = dataValue(*tag, "document").value_or(dataValue(*tag, "title").value_or(title));
        url = dataValue(*tag, "url");
    }
    title_->setText(title);
    url_->setText(url.value_or(QString()));
    url_->setVisible(url.has_value());
    const auto index = state_.selectedIndex();
    counter_->setText(QStringLiteral("%1/%2")
                          .arg(index ? static_cast<long long>(*index) + 1 : 0LL)
                          .arg(static_cast<long long>(state_.filteredTags().size())));
}

}  // namespace tavrinox
