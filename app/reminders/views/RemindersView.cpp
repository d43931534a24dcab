#include "reminders/views/RemindersView.h"

#include <QGraphicsBlurEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "reminders/RemindersViewModel.h"
#include "reminders/views/ReminderCreationView.h"
#include "reminders/views/RemindersActionListView.h"
#include "reminders/views/RemindersListView.h"
#include "reminders/views/RemindersStyle.h"
#include "ui/Buttons.h"
#include "ui/ImageHelpers.h"
#include "ui/TextFields.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

QLabel* reminderHeaderLine(const char* name, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new TailTruncatingLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

}  // namespace

// The moment's picture, fitted and rounded; blurred for a saved reminder.
class ReminderPicture : public QWidget {
public:
    explicit ReminderPicture(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    void setImage(const QImage& image, bool blurred) {
        image_ = image;
        if (blurred && !graphicsEffect()) {
            auto* blur = new QGraphicsBlurEffect(this);
            blur->setBlurRadius(2);
            setGraphicsEffect(blur);
        } else if (!blurred && graphicsEffect()) {
            setGraphicsEffect(nullptr);
        }
        update();
    }
    bool isBlurred() const { return graphicsEffect() != nullptr; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF size = QSizeF(image_.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
        const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                            size.height());
        p.setClipPath(roundedPath(target, 6));
        p.drawImage(target, image_);
    }

private:
    QImage image_;
};

namespace {

// "Click to Reopen": the gradient label on its dark backing.
class ReminderReopenButton : public QAbstractButton {
public:
    explicit ReminderReopenButton(QWidget* parent) : QAbstractButton(parent) {
        setText(QStringLiteral("Click to Reopen"));
        setFixedSize(220, 60);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor backing(59, 59, 71);
        backing.setAlphaF(0.8f);
        p.setBrush(backing);
        p.drawRoundedRect(QRectF(rect()), 7, 7);
        const QRectF label(10, 10, 200, 40);
        p.setBrush(remindersGradient(label));
        p.drawRoundedRect(label, 7, 7);
        p.setPen(Qt::white);
        p.setFont(systemFont(14, QFont::Medium));
        p.drawText(label, Qt::AlignCenter, text());
    }
};

}  // namespace

RemindersTopBar::RemindersTopBar(RemindersViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setFixedHeight(80);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addSpacing(60);
    back_ = new CleanClickableButton(this);
    back_->setObjectName(QStringLiteral("reminders-back"));
    back_->setTitle(QStringLiteral("Back"));
    back_->setImage(reminderAsset(QStringLiteral("reminders_back")));
    back_->setIconSize(QSize(12, 12));
    back_->setTextFont(systemFont(14));
    back_->setTextColor(QColor(157, 157, 163));
    back_->setHoveredTextColor(QColor(197, 197, 203));
    back_->awakeFromNib();
    row->addWidget(back_);
    row->addStretch(1);
    connect(back_, &QAbstractButton::clicked, this, [this] { back(); });
    connect(&model_, &RemindersViewModel::selectedActionChanged, this, [this] { refresh(); });
    refresh();
}

void RemindersTopBar::refresh() {
    using Action = RemindersViewModel::Action;
    const Action action = model_.selectedAction();
    back_->setVisible(action == Action::reminder || action == Action::reminders);
}

void RemindersTopBar::back() {
    using Action = RemindersViewModel::Action;
    switch (model_.selectedAction()) {
        case Action::reminder:
            model_.setSelectedAction(model_.reminder().id ? Action::reminders : Action::none);
            break;
        case Action::reminders:
            model_.setSelectedAction(Action::none);
            break;
        default:
            break;
    }
}

void RemindersTopBar::paintEvent(QPaintEvent*) {
    // The logo: the product's name in white, fitted to 60 points.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::white);
    p.setFont(systemFont(16, QFont::Bold));
    p.drawText(QRectF(0, 0, 60, height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Pilvar"));
}

RemindersWindowView::RemindersWindowView(RemindersViewModel& model, RemindersViewHost host, QWidget* parent)
    : QWidget(parent), model_(model), host_(std::move(host)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(90);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    icon_ = new QLabel(header);
    icon_->setObjectName(QStringLiteral("reminder-app-icon"));
    icon_->setFixedSize(40, 40);
    icon_->setScaledContents(true);
    headerRow->addWidget(icon_);
    headerRow->addSpacing(8);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(0);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    name_ =
        reminderHeaderLine("reminder-app-name", systemFont(14, QFont::DemiBold), remindersLightText, header);
    first->addWidget(name_);
    tabIcon_ = new QLabel(header);
    tabIcon_->setPixmap(reminderAsset(QStringLiteral("reminders_tab")).pixmap(16, 16));
    first->addWidget(tabIcon_);
    tabCount_ =
        reminderHeaderLine("reminder-tab-count", systemFont(14, QFont::Medium), remindersLabelGrey, header);
    first->addWidget(tabCount_);
    first->addStretch(1);
    lines->addLayout(first);
    address_ =
        reminderHeaderLine("reminder-address", systemFont(14, QFont::Medium), remindersAddressBlue, header);
    address_->setContentsMargins(0, 0, 0, 1);
    lines->addWidget(address_);
    title_ = reminderHeaderLine("reminder-title", systemFont(14), remindersLightText, header);
    lines->addWidget(title_);
    headerRow->addLayout(lines, 1);
    column->addWidget(header);

    auto* stage = new QWidget(this);
    auto* grid = new QGridLayout(stage);
    grid->setContentsMargins(0, 0, 0, 0);
    picture_ = new ReminderPicture(stage);
    picture_->setObjectName(QStringLiteral("reminder-picture"));
    grid->addWidget(picture_, 0, 0);
    auto* reopen = new ReminderReopenButton(stage);
    reopen->setObjectName(QStringLiteral("reminder-reopen"));
    reopen_ = reopen;
    grid->addWidget(reopen, 0, 0, Qt::AlignCenter);
    column->addWidget(stage, 1);
    connect(reopen, &QAbstractButton::clicked, this, [this] {
        model_.reopen();
        // The browser is not waited for.
        if (host_.close) host_.close();
    });

    connect(&model_, &RemindersViewModel::reminderChanged, this, [this] {
        refresh();
        if (model_.reminder().snapshot.image.isNull()) model_.loadSnapshotImage();
    });
    refresh();
    if (model_.reminder().snapshot.image.isNull()) model_.loadSnapshotImage();
}

void RemindersWindowView::refresh() {
    const auto& reminder = model_.reminder();
    const auto& window = reminder.window;
    const ReminderBrowserTab* tab = reminder.focusedTab();
    icon_->setPixmap(reminderAppIcon(window ? std::optional(window->bundleId) : std::nullopt).pixmap(40, 40));
    name_->setText(window ? QString::fromStdString(window->name) : missingText);
    const bool tabs = reminder.browserTabs.size() >= 2;
    tabIcon_->setVisible(tabs);
    tabCount_->setVisible(tabs);
    if (tabs) tabCount_->setText(QStringLiteral("+ %1 Open Tabs").arg(reminder.browserTabs.size() - 1));
    const auto fallback = [](const std::string& text) {
        return text.empty() ? missingText : QString::fromStdString(text);
    };
    address_->setText(tab ? QString::fromStdString(tab->url) : fallback(window ? window->document : ""));
    title_->setText(tab ? QString::fromStdString(tab->title) : fallback(window ? window->title : ""));
    picture_->setImage(reminder.snapshot.croppedImage(), reminder.id.has_value());
    reopen_->setVisible(reminder.id.has_value());
}

RemindersSplitView::RemindersSplitView(RemindersViewModel& model, RemindersViewHost host, QWidget* parent)
    : QWidget(parent), model_(model), host_(host) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* shown = new RemindersWindowView(model, host, this);
    shown->setObjectName(QStringLiteral("reminders-window-view"));
    row->addWidget(shown, 1);
    auto* divider = new QWidget(this);
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, remindersWindowBackground);
    divider->setPalette(palette);
    row->addWidget(divider);
    auto* panel = new QWidget(this);
    panel->setFixedWidth(230);
    panel_ = new QStackedLayout(panel);
    actions_ = new RemindersActionListView(model, panel);
    actions_->setObjectName(QStringLiteral("reminders-action-list"));
    panel_->addWidget(actions_);
    row->addWidget(panel);
    connect(&model_, &RemindersViewModel::selectedActionChanged, this, [this] { refresh(); });
    refresh();
}

void RemindersSplitView::refresh() {
    if (model_.selectedAction() != RemindersViewModel::Action::reminder) {
        // A creation view keeps its open lists only while it is shown.
        if (creation_) creation_->deleteLater();
        creation_ = nullptr;
        panel_->setCurrentWidget(actions_);
        return;
    }
    if (creation_) return;
    creation_ = new ReminderCreationView(model_, host_, panel_->parentWidget());
    creation_->setObjectName(QStringLiteral("reminder-creation-view"));
    panel_->addWidget(creation_);
    panel_->setCurrentWidget(creation_);
}

RemindersContentView::RemindersContentView(RemindersViewModel& model, RemindersViewHost host, QWidget* parent)
    : QWidget(parent), model_(model), host_(host) {
    stack_ = new QStackedLayout(this);
    split_ = new RemindersSplitView(model, host, this);
    split_->setObjectName(QStringLiteral("reminders-split-view"));
    stack_->addWidget(split_);
    connect(&model_, &RemindersViewModel::selectedActionChanged, this, [this] { refresh(); });
    refresh();
}

void RemindersContentView::refresh() {
    if (model_.selectedAction() != RemindersViewModel::Action::reminders) {
        if (list_) list_->deleteLater();
        list_ = nullptr;
        stack_->setCurrentWidget(split_);
        return;
    }
    if (list_) return;
    // Made anew each time it is shown: it reloads as it appears.
    list_ = new RemindersListView(model_, host_, this);
    list_->setObjectName(QStringLiteral("reminders-list"));
    stack_->addWidget(list_);
    stack_->setCurrentWidget(list_);
}

void RemindersContentView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(remindersContentBackground);
    p.drawRoundedRect(QRectF(rect()), 7, 7);
}

RemindersView::RemindersView(RemindersViewModel& model, RemindersViewHost host, QWidget* parent)
    : QWidget(parent) {
    applyAppearance(this, Appearance::dark);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 0, 40, 40);
    column->setSpacing(0);
    auto* bar = new RemindersTopBar(model, this);
    bar->setObjectName(QStringLiteral("reminders-top-bar"));
    column->addWidget(bar);
    auto* content = new RemindersContentView(model, std::move(host), this);
    content->setObjectName(QStringLiteral("reminders-content"));
    column->addWidget(content, 1);
}

void RemindersView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(remindersWindowBackground);
    p.drawRoundedRect(QRectF(rect()), 7, 7);
}

}  // namespace tavrinox
