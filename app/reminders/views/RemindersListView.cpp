#include "reminders/views/RemindersListView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "reminders/views/RemindersStyle.h"
#include "ui/ImageHelpers.h"
#include "ui/TextFields.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

const QColor reminderRowBase(71, 71, 85);
const QColor reminderNotesGrey(141, 141, 141);

template <class Label = QLabel>
Label* reminderRowText(const QString& content, const char* name, const QFont& font, const QColor& color,
                       QWidget* parent) {
    auto* label = new Label(parent);
    label->setText(content);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A filter chip: highlighted while it is the chosen one; a click chooses it.
class ReminderFilterChip : public QLabel {
public:
    ReminderFilterChip(const QString& title, std::function<void()> choose, QWidget* parent)
        : QLabel(title, parent), choose_(std::move(choose)) {
        setFont(systemFont(10, QFont::Bold));
        setContentsMargins(4, 4, 4, 4);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, remindersLabelGrey);
        setPalette(palette);
        setCursor(Qt::PointingHandCursor);
    }
    void setChosen(bool chosen) {
        chosen_ = chosen;
        update();
    }
    bool chosen() const { return chosen_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = QColor::fromRgbF(0.7f, 0.7f, 0.7f);
        fill.setAlphaF(chosen_ ? 0.2f : 0.0f);
        p.fillPath(roundedPath(QRectF(rect()), 4), fill);
        p.end();
        QLabel::paintEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) choose_();
    }

private:
    std::function<void()> choose_;
    bool chosen_ = false;
};

}  // namespace

RemindersListItemView::RemindersListItemView(const Reminder& reminder, RemindersViewModel& model,
                                             QWidget* parent)
    : QWidget(parent), reminder_(reminder) {
    setFixedHeight(82);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    const auto& window = reminder_.window;
    const ReminderBrowserTab* tab = reminder_.focusedTab();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 1);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("reminder-row-icon"));
    icon->setFixedSize(40, 40);
    icon->setScaledContents(true);
    icon->setPixmap(reminderAppIcon(window ? std::optional(window->bundleId) : std::nullopt).pixmap(40, 40));
    row->addSpacing(8);
    row->addWidget(icon);
    row->addSpacing(8);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    lines->addStretch(1);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    first->addWidget(reminderRowText(window ? QString::fromStdString(window->name) : missingText,
                                     "reminder-row-name", systemFont(14, QFont::DemiBold), remindersLightText,
                                     this));
    first->addWidget(
        reminderRowText<TailTruncatingLabel>(QString::fromStdString(reminder_.notes), "reminder-row-notes",
                                             systemFont(14), reminderNotesGrey, this),
        1);
    if (reminder_.browserTabs.size() >= 2) {
        auto* tabIcon = new QLabel(this);
        tabIcon->setPixmap(reminderAsset(QStringLiteral("reminders_tab")).pixmap(16, 16));
        first->addWidget(tabIcon);
        first->addWidget(
            reminderRowText(QString::asprintf("+ %lld Tabs", (long long)reminder_.browserTabs.size() - 1),
                            "reminder-row-tabs", systemFont(14, QFont::Medium), remindersLabelGrey, this));
        first->addSpacing(16);
    }
    lines->addLayout(first);
    const auto fallback = [&](const std::string& windowText) {
        return window && !windowText.empty() ? QString::fromStdString(windowText) : missingText;
    };
    auto* address = reminderRowText<TailTruncatingLabel>(
        tab ? QString::fromStdString(tab->url) : fallback(window ? window->document : std::string()),
        "reminder-row-address", systemFont(13, QFont::Medium), remindersAddressBlue, this);
    address->setContentsMargins(0, 0, 0, 1);
    lines->addWidget(address);
    lines->addWidget(reminderRowText<TailTruncatingLabel>(
        tab ? QString::fromStdString(tab->title) : fallback(window ? window->title : std::string()),
        "reminder-row-title", systemFont(13), remindersLightText, this));
    lines->addStretch(1);
    row->addLayout(lines, 1);

    thumbnail_ = new QLabel(this);
    thumbnail_->setObjectName(QStringLiteral("reminder-row-thumbnail"));
    thumbnail_->hide();
    row->addWidget(thumbnail_);
    row->addSpacing(16);
    QPointer<RemindersListItemView> self(this);
    model.frameImage(reminder_.snapshot.date, [self](QImage image) {
        if (self) self->showThumbnail(image);
    });
}

void RemindersListItemView::showThumbnail(const QImage& image) {
    // No picture while the frame is not readable; the row keeps its layout.
    if (image.isNull()) return;
    const QSize fitted = image.size().scaled(QSize(160, 82 - 16), Qt::KeepAspectRatio);
    QPixmap picture(fitted);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipPath(roundedPath(QRectF(QPointF(), QSizeF(fitted)), 3));
    p.drawImage(QRectF(QPointF(), QSizeF(fitted)), image);
    p.end();
    thumbnail_->setPixmap(picture);
    thumbnail_->show();
}

void RemindersListItemView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor base = reminderRowBase;
    base.setAlphaF(hover_ ? 1.0f : 0.05f);
    p.fillRect(QRect(0, 0, width(), height() - 1), base);
    p.fillRect(QRect(24, height() - 1, width() - 24, 1), reminderRowBase);
}

void RemindersListItemView::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void RemindersListItemView::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void RemindersListItemView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void RemindersListItemView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
        onClick();
}

RemindersListView::RemindersListView(RemindersViewModel& model, RemindersViewHost host, QWidget* parent)
    : QWidget(parent), model_(model), host_(std::move(host)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(26, 0, 0, 0);
    header->addWidget(reminderRowText("DUE DATE", "reminders-due-date", systemFont(10, QFont::Bold),
                                      remindersLabelGrey, this));
    header->addSpacing(26);
    all_ = new ReminderFilterChip(
        QStringLiteral("ALL"), [this] { model_.setShowAllReminders(true); }, this);
    all_->setObjectName(QStringLiteral("reminders-chip-all"));
    header->addWidget(all_, 0, Qt::AlignVCenter);
    header->addSpacing(6);
    dueNow_ = new ReminderFilterChip(
        QStringLiteral("DUE NOW"), [this] { model_.setShowAllReminders(false); }, this);
    dueNow_->setObjectName(QStringLiteral("reminders-chip-due-now"));
    header->addWidget(dueNow_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto* title = reminderRowText("Reminders", "reminders-list-title", systemFont(14, QFont::Bold),
                                  remindersLightText, this);
    title->setContentsMargins(8, 8, 8, 8);
    header->addWidget(title);
    column->addLayout(header);

    empty_ =
        reminderRowText("No reminders found", "reminders-empty", systemFont(14), remindersLabelGrey, this);
    empty_->setContentsMargins(8, 8, 8, 8);
    column->addWidget(empty_, 0, Qt::AlignHCenter);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("reminders-scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);
    column->addStretch(0);

    connect(&model_, &RemindersViewModel::remindersChanged, this, [this] { rebuild(); });
    connect(&model_, &RemindersViewModel::showAllRemindersChanged, this, [this] { rebuild(); });
    if (host_.onFramesChanged) host_.onFramesChanged(this, [this] { rebuild(); });
    rebuild();
    if (host_.updateFrames) host_.updateFrames();
    model_.reload();
}

void RemindersListView::rebuild() {
    static_cast<ReminderFilterChip*>(all_)->setChosen(model_.showAllReminders());
    static_cast<ReminderFilterChip*>(dueNow_)->setChosen(!model_.showAllReminders());
    const bool none = model_.reminders().empty();
    empty_->setVisible(none);
    scroll_->setVisible(!none);
    auto* body = new QWidget;
    QPalette palette = body->palette();
    palette.setColor(QPalette::Window, remindersContentBackground);
    body->setPalette(palette);
    body->setAutoFillBackground(true);
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    for (const ReminderGroup& group : model_.groupedReminders(model_.showAllReminders())) {
        auto* groupTitle = reminderRowText(QString::fromStdString(group.title), "reminders-group-title",
                                           systemFont(14, QFont::Bold), remindersLightText, body);
        groupTitle->setContentsMargins(26, 8, 0, 8);
        stack->addWidget(groupTitle);
        for (const Reminder& reminder : group.reminders) {
            auto* row = new RemindersListItemView(reminder, model_, body);
            row->setObjectName(QStringLiteral("reminders-row"));
            row->onClick = [this, reminder] { model_.edit(reminder); };
            stack->addWidget(row);
        }
    }
    stack->addStretch(1);
    scroll_->setWidget(body);
}

}  // namespace tavrinox
