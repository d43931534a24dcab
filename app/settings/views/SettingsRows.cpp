#include "SettingsRows.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QTimerEvent>
#include <QToolTip>
#include <charconv>

#include "SettingsView.h"
#include "alerts/Alert.h"
#include "settings/SettingsPermissionsMonitor.h"
#include "settings/ShortcutListener.h"
#include "ui/Buttons.h"
#include "ui/TextFields.h"

namespace tavrinox {

QColor settingsRowTextColor() {
    return QColor(155, 155, 160);
}

QLabel* settingsLabel(const QString& text, int points, QFont::Weight weight, const QColor& color,
                      QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font;
    font.setPixelSize(points);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

RoundedGradientBtn* settingsGradientButton(const QString& text, QSize size, QWidget* parent) {
    auto* button = new RoundedGradientBtn(parent);
    button->bcgColor1 = QColor(104, 137, 255);
    button->bcgColor2 = QColor(64, 209, 255);
    button->startPoint = {0, 0.5};
    button->endPoint = {1.5, 0.5};
    button->highlightable = false;
    button->setText(text);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, Qt::white);
    button->setPalette(palette);
    button->setFixedSize(size);
    button->updateLayer();
    return button;
}

CleanClickableButton* settingsLinkButton(const QString& text, QWidget* parent) {
    auto* button = new CleanClickableButton(parent);
    button->setTextColor(QColor(64, 176, 255));
    button->setHoveredTextColor(QColor(64, 176, 255));
    QFont font;
    font.setPixelSize(14);
    button->setTextFont(font);
    button->setTitle(text);
    return button;
}

namespace {

QFont rowFont(int points = 14, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(points);
    font.setWeight(weight);
    return font;
}

void colour(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// Half opacity while dimmed.
void dim(QWidget* widget, bool dimmed) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    // An effect draws its widget through an offscreen picture: none until
    // the widget is first dimmed.
    if (!effect && !dimmed) return;
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(dimmed ? 0.5 : 1.0);
}

}  // namespace

void dimSettingsControl(QWidget* widget, bool dimmed) {
    dim(widget, dimmed);
}

void SettingsRoundedBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    p.fillPath(path, fill_);
}

SettingsSwitch::SettingsSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? QColor(67, 181, 250) : QColor(90, 90, 100));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double d = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

SettingsSpinner::SettingsSpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    startTimer(80);
}

void SettingsSpinner::timerEvent(QTimerEvent*) {
    angle_ = (angle_ + 30) % 360;
    if (isVisible()) update();
}

void SettingsSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 200, 200), 2));
    p.drawArc(QRectF(2, 2, 12, 12), -angle_ * 16, 270 * 16);
}

SettingsRowBase::SettingsRowBase(SettingsRowItem& item, Qt::Alignment titleAlignment, QWidget* parent)
    : QWidget(parent) {
    setFont(rowFont());
    colour(this, settingsRowTextColor());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(25);
    title_ = new QLabel(item.title, this);
    title_->setFixedWidth(200);
    title_->setWordWrap(true);
    title_->setAlignment(titleAlignment | Qt::AlignVCenter);
    layout->addWidget(title_);
    middle_ = new QWidget(this);
    middle_->setMinimumWidth(250);
    auto* middle = new QHBoxLayout(middle_);
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    description_ = new QLabel(item.description(), middle_);
    description_->setWordWrap(true);
    middle->addWidget(description_, 1);
    layout->addWidget(middle_, 1);
    control_ = new QWidget(this);
    control_->setFixedWidth(90);
    auto* control = new QHBoxLayout(control_);
    control->setContentsMargins(0, 0, 0, 0);
    control->setSpacing(0);
    control->addStretch(1);
    layout->addWidget(control_);
    connect(&item, &SettingsRowItem::changed, description_, [this, item = QPointer<SettingsRowItem>(&item)] {
        if (item) description_->setText(item->description());
    });
}

void SettingsRowBase::setMiddle(QWidget* middle) {
    auto* layout = static_cast<QHBoxLayout*>(middle_->layout());
    description_->hide();
    layout->insertWidget(0, middle, 1);
}

void SettingsRowBase::setControl(QWidget* control) {
    control_->layout()->addWidget(control);
}

void SettingsRowBase::setControlWidth(int width) {
    control_->setFixedWidth(width);
}

SettingsViewBoolRow::SettingsViewBoolRow(SettingsBoolItem& item, QWidget* parent)
    : SettingsRowBase(item, Qt::AlignHCenter, parent), item_(&item), switch_(new SettingsSwitch(this)) {
    switch_->setFixedSize(32, 18);
    setControl(switch_);
    refresh();
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        if (item_) item_->setIsOn(on);
    });
    connect(&item, &SettingsRowItem::changed, this, [this] { refresh(); });
}

void SettingsViewBoolRow::refresh() {
    if (!item_) return;
    switch_->setChecked(item_->isOn());
    switch_->setEnabled(item_->isEnabled());
}

SettingsValueBox::SettingsValueBox(QWidget* parent) : QWidget(parent) {
    setFixedSize(86, 32);
}

void SettingsValueBox::bindCommit(std::function<void()> commit, const QString& text) {
    TransparentTextField::Configuration configuration;
    configuration.placeholder = QStringLiteral("Value");
    configuration.placeholderColor = QColor(106, 106, 112);
    configuration.text = text;
    configuration.alignment = Qt::AlignCenter;
    configuration.textColor = settingsRowTextColor();
    QFont font(QStringLiteral("SF Pro Text"));
    if (!QFontInfo(font).exactMatch()) font = QFont();
    font.setPixelSize(14);
    configuration.font = font;
    configuration.onCommit = std::move(commit);
    field_ = new TransparentTextField(configuration, this);
    field_->setGeometry(6, 4, 74, 24);
}

void SettingsValueBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(71, 71, 82));
    p.drawRoundedRect(QRectF(rect()), 7, 7);
}

SettingsViewTextRow::SettingsViewTextRow(SettingsTextItem& item, QWidget* parent)
    : SettingsRowBase(item, Qt::AlignHCenter, parent), item_(&item), box_(new SettingsValueBox(this)) {
    box_->bindCommit([this] { commit(); }, item.value());
    setControl(box_);
    auto enable = [this] {
        if (!item_) return;
        box_->setEnabled(item_->isEnabled());
        if (item_->shouldFocus()) {
            field()->setFocus(Qt::OtherFocusReason);
            item_->setShouldFocus(false);
        }
    };
    enable();
    connect(&item, &SettingsRowItem::changed, this, enable);
}

void SettingsViewTextRow::commit() {
    if (item_ && field()->text() != item_->value()) item_->setValue(field()->text());
}

SettingsViewNumberRow::SettingsViewNumberRow(SettingsNumberItem& item, QWidget* parent)
    : SettingsRowBase(item, Qt::AlignHCenter, parent), item_(&item), box_(new SettingsValueBox(this)) {
    box_->bindCommit([this] { commit(); }, QString::number(item.value()));
    setControl(box_);
    auto enable = [this] {
        if (item_) box_->setEnabled(item_->isEnabled());
    };
    enable();
    connect(&item, &SettingsRowItem::changed, this, enable);
}

void SettingsViewNumberRow::commit() {
    if (!item_) return;
    std::string digits;
    for (QChar c : field()->text())
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.push_back(c.toLatin1());
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        field()->setText(QString::number(item_->value()));
        return;
    }
    if (number != item_->value()) item_->setValue(number);
}

SettingsViewEnumRow::SettingsViewEnumRow(SettingsEnumItem& item, QWidget* parent)
    : SettingsRowBase(item, Qt::AlignLeft, parent), item_(&item), menu_(new QComboBox(this)) {
    for (const auto& choice : item.choices) menu_->addItem(choice.label, QString::fromStdString(choice.raw));
    menu_->setFixedWidth(90);
    setControl(menu_);
    refresh();
    connect(menu_, &QComboBox::activated, this, [this](int index) {
        if (item_ && index >= 0) item_->setValue(item_->choices.at(static_cast<std::size_t>(index)).raw);
    });
    connect(&item, &SettingsRowItem::changed, this, [this] { refresh(); });
}

void SettingsViewEnumRow::refresh() {
    if (!item_) return;
    menu_->setCurrentIndex(menu_->findData(QString::fromStdString(item_->value())));
    menu_->setEnabled(item_->isEnabled());
    dim(menu_, !item_->isEnabled());
}

SettingsViewStorageStatRow::SettingsViewStorageStatRow(SettingsStorageStatItem& item, QWidget* parent)
    : SettingsRowBase(item, Qt::AlignHCenter, parent), item_(&item) {
    auto* middle = new QWidget(this);
    auto* layout = new QHBoxLayout(middle);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    spinner_ = new SettingsSpinner(middle);
    figure_ = new QLabel(middle);
    colour(figure_, QColor(200, 200, 200));
    layout->addWidget(spinner_);
    layout->addWidget(figure_);
    layout->addStretch(1);
    setMiddle(middle);
    clear_ = settingsGradientButton(QStringLiteral("Clear"), {60, 30}, this);
    setControl(clear_);
    connect(clear_, &QAbstractButton::clicked, this, [this] { this->clear(); });
    refresh();
    connect(&item, &SettingsRowItem::changed, this, [this] { refresh(); });
}

void SettingsViewStorageStatRow::refresh() {
    if (!item_) return;
    spinner_->setVisible(item_->isCalculating());
    figure_->setText(item_->displayValue());
    const bool clearable = item_->isEnabled() && !item_->isCalculating();
    clear_->setEnabled(clearable);
    dim(clear_, !clearable);
    // A half-bright gradient still reads as a live button: a row with
    // nothing to clear (no storage connected) offers none.
    clear_->setVisible(item_->isEnabled());
}

void SettingsViewStorageStatRow::clear() {
    if (!item_ || item_->isCalculating() || !item_->isEnabled()) return;
    if (!item_->confirmBeforeClear) {
        if (item_->clearAction) item_->clearAction();
        return;
    }
    // The alert keeps its own copy of the action until it closes.
    auto action = item_->clearAction;
    std::vector<Alert::Button> buttons{
        {"Confirm", true, "\r",
         [action](bool) {
             if (action) action();
         }},
        {"Cancel", true, "", [](bool) {}},
    };
    auto alert = std::make_shared<Alert>(item_->title.toStdString(), item_->confirmBeforeClear->toStdString(),
                                         std::nullopt, std::move(buttons), true);
    alert->show();
}

SettingsViewShortcutRow::SettingsViewShortcutRow(SettingsShortcutItem& item, QWidget* parent)
    : SettingsRowBase(item, Qt::AlignHCenter, parent), item_(&item), listener_(new ShortcutListener(this)) {
    auto* middle = new QWidget(this);
    auto* layout = new QHBoxLayout(middle);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    keyText_ = new QLabel(middle);
    keyText_->setObjectName(QStringLiteral("shortcutKeyText"));
    keyText_->setMinimumWidth(80);
    layout->addWidget(keyText_);
    doubleTap_ = new QWidget(middle);
    auto* doubleTap = new QHBoxLayout(doubleTap_);
    doubleTap->setContentsMargins(0, 0, 0, 0);
    doubleTap->addWidget(new QLabel(QStringLiteral("Double tap:"), doubleTap_));
    doubleTapSwitch_ = new SettingsSwitch(doubleTap_);
    doubleTapSwitch_->setObjectName(QStringLiteral("shortcutDoubleTap"));
    doubleTapSwitch_->setFixedSize(32, 18);
    doubleTap->addWidget(doubleTapSwitch_);
    layout->addWidget(doubleTap_);
    notice_ = settingsLabel(QString(), 12, QFont::Normal, QColor(255, 159, 10), middle);
    notice_->setObjectName(QStringLiteral("shortcutNotice"));
    notice_->setWordWrap(true);
    layout->addWidget(notice_, 1);
    setMiddle(middle);

    auto* control = new QWidget(this);
    auto* buttons = new QHBoxLayout(control);
    buttons->setContentsMargins(0, 0, 10, 0);
    buttons->setSpacing(12);
    buttons->addStretch(1);
    reset_ = settingsLinkButton(QStringLiteral("Reset"), control);
    reset_->setObjectName(QStringLiteral("shortcutReset"));
    buttons->addWidget(reset_);
    record_ = settingsGradientButton(QStringLiteral("Set New"), {100, 30}, control);
    record_->setObjectName(QStringLiteral("shortcutRecord"));
    buttons->addWidget(record_);
    setControlWidth(180);
    setControl(control);

    connect(record_, &QAbstractButton::clicked, this, [this] { toggleRecording(); });
    connect(reset_, &QAbstractButton::clicked, this, [this] { reset(); });
    connect(doubleTapSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
        if (!item_ || !item_->value()) return;
        auto value = item_->value();
        value->isDoubleTap = on;
        item_->setValue(value);
    });
    connect(listener_, &ShortcutListener::recordingChanged, this, [this] { refresh(); });
    connect(&item, &SettingsRowItem::changed, this, [this] { refresh(); });
    refresh();
}

SettingsViewShortcutRow::~SettingsViewShortcutRow() {
    listener_->stop();
}

void SettingsViewShortcutRow::toggleRecording() {
    if (listener_->isRecording()) {
        listener_->stop();
        return;
    }
    if (item_) item_->setNotice(QString());
    listener_->start([this](const GlobalKeybindPreferences& combination) { recordingFinished(combination); });
}

void SettingsViewShortcutRow::recordingFinished(const GlobalKeybindPreferences& combination) {
    listener_->stop();
    if (!item_) return;
    if (!usableAsGlobalHotKey(combination)) {
        item_->setNotice(shortcutNeedsModifierNotice());
        return;
    }
    item_->setValue(combination);
}

void SettingsViewShortcutRow::reset() {
    if (item_) item_->setValue(std::nullopt);
}

void SettingsViewShortcutRow::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    refresh();
    SettingsRowBase::enterEvent(event);
}

void SettingsViewShortcutRow::leaveEvent(QEvent* event) {
    hovered_ = false;
    refresh();
    SettingsRowBase::leaveEvent(event);
}

void SettingsViewShortcutRow::hideEvent(QHideEvent* event) {
    // A recording left running would take the next key typed anywhere in
    // the app.
    listener_->stop();
    SettingsRowBase::hideEvent(event);
}

void SettingsViewShortcutRow::refresh() {
    if (!item_) return;
    const bool recording = listener_->isRecording();
    const bool hasValue = item_->value().has_value();
    keyText_->setText(recording ? QStringLiteral("Recording...") : item_->description());
    doubleTap_->setVisible(hasValue);
    doubleTapSwitch_->setChecked(hasValue && item_->value()->isDoubleTap);
    doubleTapSwitch_->setEnabled(item_->isEnabled());
    notice_->setText(item_->notice());
    reset_->setVisible(hovered_ && hasValue && item_->isEnabled());
    record_->setText(recording ? QStringLiteral("Stop") : QStringLiteral("Set New"));
    record_->setEnabled(item_->isEnabled());
    dim(record_, !item_->isEnabled());
}

namespace {

// The status capsule's fill.
class StatusCapsule : public QWidget {
public:
    explicit StatusCapsule(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(71, 71, 82));
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
};

}  // namespace

SettingsViewPermissionRow::SettingsViewPermissionRow(SettingsPermissionItem& item,
                                                     SettingsPermissionsMonitor& monitor, QWidget* parent)
    : QWidget(parent), item_(&item), monitor_(&monitor) {
    setObjectName(QStringLiteral("permissionRow"));
    setFont(rowFont());
    colour(this, settingsRowTextColor());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->setSpacing(0);
    auto* icon = new QLabel(this);
    icon->setPixmap(settingsIcon({SettingsGroup::Icon::Kind::image, item.icon}).pixmap(24, 24));
    layout->addWidget(icon);
    layout->addSpacing(12);
    auto* title = settingsLabel(item.title, 14, QFont::DemiBold, QColor(241, 241, 241), this);
    title->setObjectName(QStringLiteral("permissionTitle"));
    title->setFixedWidth(190);
    layout->addWidget(title);
    auto* need = settingsLabel(item.description(), 10, QFont::Bold, settingsRowTextColor(), this);
    need->setFixedWidth(100);
    layout->addWidget(need);
    layout->addStretch(1);
    statusBox_ = new StatusCapsule(this);
    statusBox_->setFixedSize(96, 32);
    auto* inner = new QHBoxLayout(statusBox_);
    inner->setContentsMargins(8, 0, 8, 0);
    grantedImage_ = new QLabel(statusBox_);
    grantedImage_->setPixmap(
        settingsIcon({SettingsGroup::Icon::Kind::image, QStringLiteral("settings_permission_granted")})
            .pixmap(14, 14));
    inner->addStretch(1);
    inner->addWidget(grantedImage_);
    status_ = settingsLabel({}, 14, QFont::Normal, QColor(157, 157, 163), statusBox_);
    status_->setObjectName(QStringLiteral("permissionStatus"));
    inner->addWidget(status_);
    inner->addStretch(1);
    layout->addWidget(statusBox_);
    request_ = settingsGradientButton(QStringLiteral("Request"), {96, 32}, this);
    request_->setObjectName(QStringLiteral("permissionRequest"));
    layout->addWidget(request_);
    connect(request_, &QAbstractButton::clicked, this, [this] {
        if (!item_ || !monitor_) return;
        monitor_->request(item_->type);
        // Nothing on this desktop opens a permissions page: when the request
        // did not grant it, the row says what the user does instead.
        QPointer<SettingsViewPermissionRow> self(this);
        QTimer::singleShot(remedyDelayMs, this, [self] {
            if (!self || !self->item_ || !self->monitor_) return;
            if (!self->monitor_->status(self->item_->type).isRequest) return;
            const QString text = SettingsPermissionsMonitor::remedy(self->item_->type);
            if (text.isEmpty()) return;
            QToolTip::showText(self->request_->mapToGlobal(QPoint(0, self->request_->height() + 4)), text,
                               self->request_, {}, 20000);
        });
    });
    connect(&monitor, &SettingsPermissionsMonitor::changed, this, [this] { refresh(); });
    refresh();
}

SettingsViewPermissionRow::~SettingsViewPermissionRow() {
    setPolling(false);
}

void SettingsViewPermissionRow::showEvent(QShowEvent* event) {
    setPolling(true);
    QWidget::showEvent(event);
}

void SettingsViewPermissionRow::hideEvent(QHideEvent* event) {
    setPolling(false);
    QWidget::hideEvent(event);
}

void SettingsViewPermissionRow::setPolling(bool polling) {
    if (polling == polling_ || !monitor_) return;
    polling_ = polling;
    polling ? monitor_->start() : monitor_->stop();
}

void SettingsViewPermissionRow::refresh() {
    if (!item_ || !monitor_) return;
    const auto status = monitor_->status(item_->type);
    request_->setVisible(status.isRequest);
    statusBox_->setVisible(!status.isRequest);
    status_->setText(status.title);
    grantedImage_->setVisible(status.showImage);
}

SettingsViewTextOnlyRow::SettingsViewTextOnlyRow(SettingsRowItem& item, QWidget* parent)
    : SettingsRowBase(item, Qt::AlignHCenter, parent) {}

QWidget* makeSettingsRow(SettingsRowItem& item, QWidget* parent) {
    using T = SettingsRowItem::RowType;
    switch (item.rowType) {
        case T::boolean:
            return new SettingsViewBoolRow(static_cast<SettingsBoolItem&>(item), parent);
        case T::text:
            return new SettingsViewTextRow(static_cast<SettingsTextItem&>(item), parent);
        case T::number:
            return new SettingsViewNumberRow(static_cast<SettingsNumberItem&>(item), parent);
        case T::choice:
            return new SettingsViewEnumRow(static_cast<SettingsEnumItem&>(item), parent);
        case T::storageStat:
            return new SettingsViewStorageStatRow(static_cast<SettingsStorageStatItem&>(item), parent);
        case T::shortcut:
            return new SettingsViewShortcutRow(static_cast<SettingsShortcutItem&>(item), parent);
        case T::permission:
            if (auto* monitor = static_cast<SettingsPermissionItem&>(item).monitor)
                return new SettingsViewPermissionRow(static_cast<SettingsPermissionItem&>(item), *monitor,
                                                     parent);
            return new SettingsViewTextOnlyRow(item, parent);
    }
    return nullptr;
}

}  // namespace tavrinox
