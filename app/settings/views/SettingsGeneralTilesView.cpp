#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "settings/SettingsController.h"
#include "settings/SettingsGeneralTiles.h"
#include "settings/views/SettingsRows.h"
#include "ui/Buttons.h"

namespace tavrinox {

namespace {

const QColor tileColor(71, 71, 82);
const QColor barColor(59, 59, 71);
const QColor valueGrey(157, 157, 163);

// The look's opacity while the pointer is over a tile or a bar button.
constexpr int hoverAlpha = 166;

// A rounded tile that acts on a click anywhere in it.
class Tile : public QWidget {
public:
    Tile(std::function<void()> onClick, QWidget* parent) : QWidget(parent), onClick_(std::move(onClick)) {
        setFixedHeight(180);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor fill = tileColor;
        if (underMouse()) fill.setAlpha(hoverAlpha);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_)
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

// The coloured status dot before a figure.
class ColorDot : public QWidget {
public:
    enum class DotColor { red, green, yellow, gray };
    explicit ColorDot(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }
    void setColor(DotColor color) {
        color_ = color;
        update();
    }
    DotColor color() const { return color_; }
    QColor paintColor() const {
        switch (color_) {
            case DotColor::red:
                return {255, 69, 58};
            case DotColor::green:
                return {52, 199, 89};
            case DotColor::yellow:
                return {255, 204, 0};
            case DotColor::gray:
                break;
        }
        return {142, 142, 147};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(paintColor());
        p.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
    }

private:
    DotColor color_ = DotColor::gray;
};

// Chooses a group in the open window; nothing once the model is gone.
void selectInOpenWindow(SettingsGroup::ID id) {
    if (auto* model = SettingsController::shared().model()) model->select(id);
}

// The tiles' and the bar's marks, painted in white: the desktop's icon
// theme may have none of them.
enum class Mark { recordings, cogwheel, time, space, extensions, copy };

QPixmap markPicture(Mark mark, int size) {
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap picture(QSize(size, size) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    const QPen pen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (mark) {
        case Mark::recordings:
            p.drawRoundedRect(QRectF(2, 5, 15, 14), 3, 3);
            p.drawPolygon(QPolygonF({QPointF(17, 10), QPointF(22, 7), QPointF(22, 17), QPointF(17, 14)}));
            p.setBrush(QColor(255, 69, 58));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(7, 10), 2, 2);
            break;
        case Mark::cogwheel:
            for (int i = 0; i < 8; ++i) {
                p.save();
                p.translate(12, 12);
                p.rotate(i * 45);
                p.drawLine(QPointF(0, -7), QPointF(0, -10));
                p.restore();
            }
            p.drawEllipse(QPointF(12, 12), 7, 7);
            p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
            break;
        case Mark::time:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(16, 14)}));
            break;
        case Mark::space:
            p.drawEllipse(QRectF(4, 3, 16, 6));
            p.drawLine(QPointF(4, 6), QPointF(4, 18));
            p.drawLine(QPointF(20, 6), QPointF(20, 18));
            p.drawArc(QRectF(4, 15, 16, 6), 180 * 16, 180 * 16);
            p.drawArc(QRectF(4, 9, 16, 6), 180 * 16, 180 * 16);
            break;
        case Mark::extensions:
            p.drawRoundedRect(QRectF(3, 7, 14, 14), 2, 2);
            p.drawEllipse(QPointF(10, 5), 2.5, 2.5);
            p.drawEllipse(QPointF(19, 14), 2.5, 2.5);
            break;
        case Mark::copy:
            p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
            p.drawPolyline(
                QPolygonF({QPointF(5, 16), QPointF(4, 16), QPointF(4, 4), QPointF(15, 4), QPointF(15, 5)}));
            break;
    }
    return picture;
}

QLabel* iconLabel(Mark mark, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(markPicture(mark, size));
    return label;
}

// A figure's line: its mark, its label and, at the far end, its value.
QLabel* line(QVBoxLayout* column, QWidget* mark, const QString& title, QWidget* parent) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(mark);
    row->addWidget(settingsLabel(title, 14, QFont::Normal, Qt::white, parent));
    row->addStretch(1);
    auto* value = settingsLabel(QString(), 14, QFont::Normal, valueGrey, parent);
    row->addWidget(value);
    column->addLayout(row);
    return value;
}

}  // namespace

SettingsGeneralTilesView::SettingsGeneralTilesView(SettingsGeneralTilesContent& content, QWidget* parent)
    : QWidget(parent), content_(&content) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);

    // A tile: its icon, title and cogwheel; a click selects `target`.
    auto tile = [this, layout](Mark icon, const QString& title, SettingsGroup::ID target) {
        auto* tile = new Tile([target] { selectInOpenWindow(target); }, this);
        auto* column = new QVBoxLayout(tile);
        column->setContentsMargins(24, 24, 24, 24);
        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        top->addWidget(iconLabel(icon, 28, tile));
        top->addWidget(settingsLabel(title, 20, QFont::Bold, Qt::white, tile));
        top->addStretch(1);
        top->addWidget(iconLabel(Mark::cogwheel, 20, tile), 0, Qt::AlignTop);
        column->addLayout(top);
        column->addStretch(1);
        layout->addWidget(tile, 1);
        return tile;
    };
    recordings_ = tile(Mark::recordings, QStringLiteral("Recordings"), SettingsGroup::ID::capture);
    auto* recordings = static_cast<QVBoxLayout*>(recordings_->layout());
    daysValue_ = line(recordings, iconLabel(Mark::time, 16, recordings_), QStringLiteral("Time Recorded"),
                      recordings_);
    storageValue_ = line(recordings, iconLabel(Mark::space, 16, recordings_),
                         QStringLiteral("Storage Consumed"), recordings_);
    extensions_ = tile(Mark::extensions, QStringLiteral("Perminssions\n& Extensions"),
                       SettingsGroup::ID::permissionsExtensions);
    auto* extensions = static_cast<QVBoxLayout*>(extensions_->layout());
    auto* browsersDot = new ColorDot(extensions_);
    browsersDot->setObjectName(QStringLiteral("extensionsDot"));
    browsersValue_ = line(extensions, browsersDot, QStringLiteral("Extensions"), extensions_);
    auto* permissionsDot = new ColorDot(extensions_);
    permissionsDot->setObjectName(QStringLiteral("permissionsDot"));
    permissionsDot_ = permissionsDot;
    permissionsValue_ = line(extensions, permissionsDot, QStringLiteral("Permissions"), extensions_);
    extensions_->setObjectName(QStringLiteral("extensionsTile"));
    browsersValue_->setObjectName(QStringLiteral("browsersValue"));
    // The count is of browsers, not of the user's own extensions.
    browsersValue_->setToolTip(
        QStringLiteral("Browsers whose Pilvar add-on is connected; your own extensions are on the "
                       "Permissions & Extensions page"));
    permissionsValue_->setObjectName(QStringLiteral("permissionsValue"));
    daysValue_->setObjectName(QStringLiteral("daysValue"));
    storageValue_->setObjectName(QStringLiteral("storageValue"));

    refresh();
    connect(&content, &SettingsGeneralTilesContent::figuresChanged, this, [this] { refresh(); });
    if (auto* monitor = content.permissions())
        connect(monitor, &SettingsPermissionsMonitor::changed, this, [this] { refresh(); });
}

void SettingsGeneralTilesView::refresh() {
    if (!content_) return;
    daysValue_->setText(content_->timeRecordedText());
    storageValue_->setText(content_->totalStorageText());
    browsersValue_->setText(QStringLiteral("%1 connected").arg(content_->connectedBrowsers()));
    const SettingsPermissionFlags flags =
        content_->permissions() ? content_->permissions()->flags() : SettingsPermissionFlags{};
    const int granted = flags.count();
    permissionsValue_->setText(QStringLiteral("%1 of 5").arg(granted));
    // The figure alone does not say which one is missing.
    permissionsValue_->setToolTip(flags.summary());
    static_cast<ColorDot*>(permissionsDot_)
        ->setColor(granted == 5 ? ColorDot::DotColor::green : ColorDot::DotColor::red);
}

void SettingsGeneralTilesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!browsersStarted_ && content_ && content_->sources().browserChecks) {
        content_->sources().browserChecks(true);
        browsersStarted_ = true;
    }
    // The page's polling of the permissions; each view holds one start.
    if (!permissionsStarted_ && content_ && content_->permissions()) {
        content_->permissions()->start();
        permissionsStarted_ = true;
    }
    refresh();
}

void SettingsGeneralTilesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopChecks();
}

SettingsGeneralTilesView::~SettingsGeneralTilesView() {
    // A page left for another group is deleted while shown: no hide event.
    stopChecks();
}

void SettingsGeneralTilesView::stopChecks() {
    // Only the checks this view started are stopped.
    if (browsersStarted_ && content_ && content_->sources().browserChecks)
        content_->sources().browserChecks(false);
    browsersStarted_ = false;
    if (permissionsStarted_ && content_ && content_->permissions()) content_->permissions()->stop();
    permissionsStarted_ = false;
}

namespace {

// A bar button: its title, else its image, on the tile colour.
CustomButton* infoButton(const QString& title, const QIcon& image, QWidget* parent) {
    auto* button = new CustomButton(parent);
    button->setFixedHeight(32);
    button->setBackgroundColor(tileColor);
    QColor hovered = tileColor;
    hovered.setAlpha(hoverAlpha);
    button->setHighlightColor(hovered);
    button->setTintColor(Qt::white);
    button->setHighlightTintColor(Qt::white);
    button->setCornerRadius(7);
    button->setFontSize(14);
    button->setHandCursor(true);
    if (title.isEmpty()) {
        button->setImage(image);
        button->setIconSize(QSize(16, 16));
        button->setMargins(8);
    } else {
        button->setTitle(title);
        button->setMargins(24);
    }
    return button;
}

}  // namespace

SettingsGeneralInfoView::SettingsGeneralInfoView(SettingsGeneralInfoContent& content, QWidget* parent)
    : QWidget(parent) {
    const auto& sources = content.sources();
    const QString build = sources.buildDescription ? sources.buildDescription() : QStringLiteral("n/a");
    setFixedHeight(52);
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(settingsLabel(QStringLiteral("Pilvar build:"), 12, QFont::DemiBold, Qt::white, this));
    layout->addWidget(settingsLabel(build, 12, QFont::Normal, Qt::white, this));
    auto* copy = infoButton({}, QIcon(markPicture(Mark::copy, 16)), this);
    copy->setObjectName(QStringLiteral("copyButton"));
    connect(copy, &QAbstractButton::clicked, this, [build] { QApplication::clipboard()->setText(build); });
    copy_ = copy;
    layout->addWidget(copy);
    auto* update = infoButton(QStringLiteral("Check for Update"), {}, this);
    connect(update, &QAbstractButton::clicked, this, [check = sources.checkForUpdates] {
        if (check) check();
    });
    layout->addWidget(update);
    layout->addStretch(1);
    if (sources.userEmail) {
        const auto email = sources.userEmail();
        layout->addWidget(settingsLabel(QStringLiteral("User:"), 12, QFont::DemiBold, Qt::white, this));
        layout->addWidget(settingsLabel(email.value_or(QStringLiteral("not logged in")), 12, QFont::Normal,
                                        Qt::white, this));
        // The desktop's own account has no sign-out: the button would do
        // nothing, as the status menu shows none.
        if (email && sources.logout && sources.canLogout && sources.canLogout()) {
            layout->addStretch(1);
            logoutError_ = settingsLabel(QString(), 12, QFont::Normal, QColor(255, 105, 105), this);
            logoutError_->setObjectName(QStringLiteral("logoutError"));
            logoutError_->hide();
            layout->addWidget(logoutError_);
            auto* logout = infoButton(QStringLiteral("Logout"), {}, this);
            logout->setObjectName(QStringLiteral("logoutButton"));
            connect(logout, &QAbstractButton::clicked, this,
                    [out = sources.logout, error = QPointer<QLabel>(logoutError_)] {
                        error->hide();
                        out([error](const QString& why) {
                            if (!error) return;
                            error->setText(QStringLiteral("Logout failed: %1").arg(why));
                            error->show();
                        });
                    });
            layout->addWidget(logout);
        }
    }
}

void SettingsGeneralInfoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(barColor);
    p.drawRoundedRect(QRectF(rect()), 7, 7);
}

}  // namespace tavrinox
