#include "SettingsStorageTilesView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "SettingsRows.h"
#include "SettingsView.h"
#include "config/AppConfig.h"
#include "ui/ImageHelpers.h"

namespace tavrinox {

// --- ModifierKeyTracker ---

ModifierKeyTracker::ModifierKeyTracker(QObject* parent) : QObject(parent) {
    if (qApp) qApp->installEventFilter(this);
}

ModifierKeyTracker::~ModifierKeyTracker() {
    if (qApp) qApp->removeEventFilter(this);
}

void ModifierKeyTracker::setOptionPressed(bool pressed) {
    if (pressed == optionPressed_) return;
    optionPressed_ = pressed;
    emit optionPressedChanged();
}

bool ModifierKeyTracker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        // One key event reaches each widget up the focus chain: the first
        // is enough.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Alt)
            setOptionPressed(event->type() == QEvent::KeyPress);
        else
            setOptionPressed(key->modifiers().testFlag(Qt::AltModifier));
    } else if (event->type() == QEvent::ApplicationDeactivate) {
        // Keys let go while another program has them never reach us.
        setOptionPressed(false);
    }
    return QObject::eventFilter(watched, event);
}

// --- TileButton ---

TileButton::TileButton(QWidget* parent) : PaintedButton(parent) {
    setFixedSize(124, 32);
    setCursor(Qt::PointingHandCursor);
    installTrackingArea();
}

void TileButton::mouseEntered() {
    hovered_ = true;
    update();
}

void TileButton::mouseExited() {
    hovered_ = false;
    update();
}

void TileButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // From the leading edge's middle to (1.5, 0.5), past the trailing edge.
    QLinearGradient gradient(bounds.left(), bounds.center().y(), bounds.left() + 1.5 * bounds.width(),
                             bounds.center().y());
    gradient.setColorAt(0, QColor(104, 137, 255));
    gradient.setColorAt(1, QColor(64, 209, 255));
    const QPainterPath capsule = roundedPath(bounds, bounds.height() / 2);
    if (hovered_)
        p.fillPath(capsule, gradient);
    else
        p.strokePath(capsule, QPen(QBrush(gradient), 1));
    QFont f;
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text());
}

// --- TileView ---

TileView::TileView(QWidget* parent) : QWidget(parent) {
    setFixedHeight(187);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    column->addStretch(1);
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignCenter);
    title_ = settingsLabel(QString(), 24, QFont::DemiBold, Qt::white, this);
    subtitle_ = settingsLabel(QString(), 14, QFont::DemiBold, Qt::white, this);
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    info_ = settingsLabel(QString(), 12, QFont::Normal, Qt::white, this);
    for (QLabel* label : {icon_, title_, subtitle_, info_}) {
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
    }
    // A long progress text wraps inside the tile instead of widening the row.
    subtitle_->setWordWrap(true);
    info_->setWordWrap(true);
    button_ = new TileButton(this);
    column->addSpacing(4);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(button_, &QAbstractButton::clicked, this, [this] { buttonClicked(); });
}

void TileView::setFields(Fields fields) {
    fields_ = std::move(fields);
    const QIcon icon =
        fields_.icon ? settingsIcon({SettingsGroup::Icon::Kind::image, *fields_.icon}) : QIcon();
    icon_->setVisible(!icon.isNull());
    if (!icon.isNull()) icon_->setPixmap(icon.pixmap(32, 32));
    title_->setText(fields_.title);
    subtitle_->setText(fields_.subtitle);
    info_->setVisible(fields_.info.has_value());
    info_->setText(fields_.info.value_or(QString()));
    refreshButton();
}

void TileView::refreshButton() {
    const bool shown = fields_.buttonTitle && fields_.onClick;
    button_->setVisible(shown);
    button_->setText(fields_.buttonTitle.value_or(QString()));
}

void TileView::buttonClicked() {
    if (fields_.onClick) fields_.onClick();
}

void TileView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedPath(QRectF(rect()), 7), QColor(71, 71, 82));
}

// --- TileViewWithOptionAction ---

TileViewWithOptionAction::TileViewWithOptionAction(QWidget* parent)
    : TileView(parent), tracker_(new ModifierKeyTracker(this)) {
    connect(tracker_, &ModifierKeyTracker::optionPressedChanged, this, [this] { refreshButton(); });
}

void TileViewWithOptionAction::setOption(std::optional<QString> title, std::function<void()> onOptionClick) {
    optionButtonTitle_ = std::move(title);
    onOptionClick_ = std::move(onOptionClick);
    refreshButton();
}

bool TileViewWithOptionAction::showsOption() const {
    return tracker_->optionPressed() && optionButtonTitle_ && onOptionClick_;
}

void TileViewWithOptionAction::refreshButton() {
    if (!showsOption()) {
        TileView::refreshButton();
        return;
    }
    button()->setVisible(true);
    button()->setText(*optionButtonTitle_);
}

void TileViewWithOptionAction::buttonClicked() {
    if (!showsOption()) {
        TileView::buttonClicked();
        return;
    }
    // The key may still be down: the next change of it shows the option again.
    tracker_->setOptionPressed(false);
    onOptionClick_();
}

// --- SettingsMnemixTilesContentView ---

SettingsMnemixTilesContentView::SettingsMnemixTilesContentView(SettingsMnemixTilesContent& content,
                                                               QWidget* parent)
    : QWidget(parent), content_(&content) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    recorded_ = new TileView(this);
    recorded_->setObjectName(QStringLiteral("recordedTile"));
    local_ = new TileViewWithOptionAction(this);
    local_->setObjectName(QStringLiteral("localTile"));
    remote_ = new TileView(this);
    remote_->setObjectName(QStringLiteral("remoteTile"));
    for (QWidget* tile :
         {static_cast<QWidget*>(recorded_), static_cast<QWidget*>(local_), static_cast<QWidget*>(remote_)})
        row->addWidget(tile, 1, Qt::AlignVCenter);
    refresh();
    connect(&content, &SettingsMnemixTilesContent::figuresChanged, this, [this] { refresh(); });
}

void SettingsMnemixTilesContentView::refresh() {
    if (!content_) return;
    SettingsMnemixTilesContent& c = *content_;
    QPointer<SettingsMnemixTilesContent> self(&c);
    const bool oneHour = c.totalSecs() >= 3600 && c.totalSecs() < 7200;
    // Under an hour the minutes: "0 Hours" would call a recording nothing.
    const bool minutes = c.totalSecs() >= 0 && c.totalSecs() < 3600;
    const bool oneMinute = c.totalSecs() >= 60 && c.totalSecs() < 120;
    recorded_->setFields(
        {.icon = QStringLiteral("settings_storage_mnemix"),
         .title = minutes ? QString::number(c.totalSecs() / 60) : c.totalHoursText(),
         .subtitle = (minutes   ? (oneMinute ? QStringLiteral("Minute") : QStringLiteral("Minutes"))
                      : oneHour ? QStringLiteral("Hour")
                                : QStringLiteral("Hours")) +
                     QStringLiteral(" of Recordings"),
         .info = QStringLiteral("(") + c.totalDaysText() + QStringLiteral(")")});

    local_->setFields({.title = c.totalStorageText(),
                       .subtitle = QStringLiteral("Kept Locally"),
                       .info = QStringLiteral("within last (%1)+ days").arg(c.retentionPeriod()),
                       .buttonTitle = QStringLiteral("Adjust Limits"),
                       .onClick = [self] {
                           if (self) self->adjustLimits();
                       }});
    local_->setOption(QStringLiteral("Open in File Manager"), [self] {
        if (self) self->revealBaseFolder();
    });

    CloudStatsSession* session = c.cloudSession();
    if (!session) {
        remote_->setFields({.title = QStringLiteral("Remote"),
                            .subtitle = QStringLiteral("Encrypted Remote Storage"),
                            .info = QStringLiteral("Storage Inactive"),
                            .buttonTitle = QStringLiteral("Activate"),
                            .onClick = showProGroup});
    } else if (!session->storageUsage()) {
        remote_->setFields({.title = QStringLiteral("Remote Storage"),
                            .subtitle = QStringLiteral("Not Configured"),
                            .buttonTitle = QStringLiteral("Configure"),
                            .onClick = showProGroup});
    } else {
        const bool managed = session->usesManagedStorageQuota();
        QString title = c.totalRemoteStorageText();
        if (managed) title += QStringLiteral(" of ") + session->storageSize();
        remote_->setFields(
            {.title = title,
             .subtitle = managed ? QStringLiteral("Kept Remotely") : QStringLiteral("Kept in Your Bucket"),
             .info = session->syncProgressText()});
    }
}

}  // namespace tavrinox
