#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "settings/SettingsController.h"
#include "settings/SettingsGeneralTiles.h"
#include "settings/views/SettingsRows.h"
#include "ui/Buttons.h"

namespace tavrinox {

namespace {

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
        p.setBrush(underMouse() ? QColor(70, 70, 84) : QColor(61, 61, 75));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_)
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

// Chooses a group in the open window; nothing once the model is gone.
void selectInOpenWindow(SettingsGroup::ID id) {
    if (auto* model = SettingsController::shared().model()) model->select(id);
}

QLabel* line(QVBoxLayout* column, const QString& title, QWidget* parent) {
    auto* row = new QHBoxLayout;
    row->addWidget(settingsLabel(title, 14, QFont::Normal, QColor(155, 155, 160), parent));
    row->addStretch(1);
    auto* value = settingsLabel(QString(), 14, QFont::Normal, QColor(155, 155, 160), parent);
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

    // A tile: its title and two figures; a click selects `target`.
    auto tile = [this, layout](const QString& title, SettingsGroup::ID target, const QString& first,
                               const QString& second, QLabel** firstValue, QLabel** secondValue) {
        auto* tile = new Tile([target] { selectInOpenWindow(target); }, this);
        auto* column = new QVBoxLayout(tile);
        column->setContentsMargins(20, 20, 20, 20);
        column->addWidget(settingsLabel(title, 20, QFont::Bold, Qt::white, tile));
        column->addStretch(1);
        *firstValue = line(column, first, tile);
        *secondValue = line(column, second, tile);
        layout->addWidget(tile, 1);
        return tile;
    };
    recordings_ =
        tile(QStringLiteral("Recordings"), SettingsGroup::ID::capture, QStringLiteral("Time Recorded"),
             QStringLiteral("Storage Consumed"), &daysValue_, &storageValue_);
    extensions_ = tile(QStringLiteral("Perminssions\n& Extensions"), SettingsGroup::ID::permissionsExtensions,
                       QStringLiteral("Browser Extensions"), QStringLiteral("Permissions"), &browsersValue_,
                       &permissionsValue_);
    permissionsDot_ = settingsLabel(QString::fromUtf8("\u25CF"), 14, QFont::Normal, Qt::gray, extensions_);
    permissionsDot_->setObjectName(QStringLiteral("permissionsDot"));
    extensions_->layout()->addWidget(permissionsDot_);
    extensions_->setObjectName(QStringLiteral("extensionsTile"));
    permissionsValue_->setObjectName(QStringLiteral("permissionsValue"));

    refresh();
    connect(&content, &SettingsGeneralTilesContent::figuresChanged, this, [this] { refresh(); });
}

void SettingsGeneralTilesView::refresh() {
    if (!content_) return;
    daysValue_->setText(content_->totalDaysText());
    storageValue_->setText(content_->totalStorageText());
    browsersValue_->setText(QStringLiteral("%1 connected").arg(content_->connectedBrowsers()));
    const auto& permissions = content_->sources().permissions;
    const int granted = permissions ? permissions().count() : 0;
    permissionsValue_->setText(QStringLiteral("%1 of 5").arg(granted));
    QPalette palette = permissionsDot_->palette();
    palette.setColor(QPalette::WindowText, granted == 5 ? QColor(52, 199, 89) : QColor(255, 69, 58));
    permissionsDot_->setPalette(palette);
}

void SettingsGeneralTilesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!browsersStarted_ && content_ && content_->sources().browserChecks) {
        content_->sources().browserChecks(true);
        browsersStarted_ = true;
    }
    refresh();
}

void SettingsGeneralTilesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only the checks this view started are stopped.
    if (browsersStarted_ && content_ && content_->sources().browserChecks)
        content_->sources().browserChecks(false);
    browsersStarted_ = false;
}

SettingsGeneralInfoView::SettingsGeneralInfoView(SettingsGeneralInfoContent& content, QWidget* parent)
    : QWidget(parent) {
    const auto& sources = content.sources();
    const QString build = sources.buildDescription ? sources.buildDescription() : QStringLiteral("n/a");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(
        settingsLabel(QStringLiteral("Pilvar build:"), 14, QFont::Normal, QColor(155, 155, 160), this));
    layout->addWidget(settingsLabel(build, 14, QFont::Normal, Qt::white, this));
    auto* copy = new CleanClickableButton(this);
    copy->setObjectName(QStringLiteral("copyButton"));
    copy->setTitle(QStringLiteral("Copy"));
    copy->setTextColor(QColor(67, 181, 250, 204));
    copy->setHoveredTextColor(QColor(67, 181, 250));
    connect(copy, &QAbstractButton::clicked, this, [build] { QApplication::clipboard()->setText(build); });
    copy_ = copy;
    layout->addWidget(copy);
    auto* update = new CleanClickableButton(this);
    update->setTitle(QStringLiteral("Check for Update"));
    update->setTextColor(QColor(67, 181, 250, 204));
    update->setHoveredTextColor(QColor(67, 181, 250));
    connect(update, &QAbstractButton::clicked, this, [check = sources.checkForUpdates] {
        if (check) check();
    });
    layout->addWidget(update);
    layout->addStretch(1);
    if (sources.userEmail) {
        const auto email = sources.userEmail();
        layout->addWidget(
            settingsLabel(QStringLiteral("User:"), 14, QFont::Normal, QColor(155, 155, 160), this));
        layout->addWidget(settingsLabel(email.value_or(QStringLiteral("not logged in")), 14, QFont::Normal,
                                        Qt::white, this));
        if (email && sources.logout) {
            auto* logout = new CleanClickableButton(this);
            logout->setTitle(QStringLiteral("Logout"));
            connect(logout, &QAbstractButton::clicked, this, [out = sources.logout] { out(); });
            layout->addWidget(logout);
        }
    }
}

}  // namespace tavrinox
