#include "SettingsExtensionsTilesView.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "SettingsRows.h"
#include "SettingsView.h"
#include "ui/Buttons.h"

namespace tavrinox {

namespace {

QLabel* status(const QString& text, QWidget* parent) {
    auto* label = settingsLabel(text, 14, QFont::Normal, QColor(157, 157, 163), parent);
    label->setObjectName(QStringLiteral("extensionStatus"));
    label->setAlignment(Qt::AlignCenter);
    label->setFixedHeight(32);
    return label;
}

}  // namespace

SettingsExtensionsTilesView::SettingsExtensionsTilesView(SettingsExtensionsTilesContent& content,
                                                         QWidget* parent, mnemix::MainTimerFactory timers)
    : QWidget(parent),
      content_(&content),
      timers_(timers ? std::move(timers) : mnemix::MainTimerFactory(mnemix::makeQtMainTimer)) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    setMinimumHeight(222);
    connect(&content, &SettingsExtensionsTilesContent::changed, this, [this] { rebuild(); });
    rebuild();
}

SettingsExtensionsTilesView::~SettingsExtensionsTilesView() {
    setPolling(false);
}

void SettingsExtensionsTilesView::showEvent(QShowEvent* event) {
    setPolling(true);
    QWidget::showEvent(event);
}

void SettingsExtensionsTilesView::hideEvent(QHideEvent* event) {
    setPolling(false);
    QWidget::hideEvent(event);
}

void SettingsExtensionsTilesView::setPolling(bool polling) {
    if (polling == polling_ || !content_) return;
    polling_ = polling;
    polling ? content_->checker().start() : content_->checker().stop();
}

void SettingsExtensionsTilesView::rebuild() {
    if (!content_) return;
    if (tiles_) {
        row_->removeWidget(tiles_);
        tiles_->hide();
        tiles_->deleteLater();
    }
    tiles_ = new QWidget(this);
    auto* tiles = new QHBoxLayout(tiles_);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(24);
    const auto& browsers = content_->browsers();
    tiles->addWidget(tile(browsers.chrome, QStringLiteral("settings_extensions_chrome"), {}));
    tiles->addWidget(tile(browsers.firefox, QStringLiteral("settings_extensions_firefox"), {}));
    tiles->addWidget(
        tile(browsers.safari, QStringLiteral("settings_extensions_safari"), QStringLiteral("Safari")));
    tiles->addWidget(
        tile(nullptr, QStringLiteral("settings_extensions_chromium"), QStringLiteral("Chromium Browsers")));
    row_->addWidget(tiles_);
    tiles_->show();
}

QWidget* SettingsExtensionsTilesView::tile(const std::shared_ptr<mnemix::Browser>& browser,
                                           const QString& icon, const QString& title) {
    auto* tile = new QWidget(tiles_);
    tile->setObjectName(QStringLiteral("extensionTile"));
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    auto* card = new SettingsRoundedBox(QColor(64, 64, 77), tile);
    card->setMinimumHeight(150);
    auto* inside = new QVBoxLayout(card);
    inside->addStretch(1);
    auto* image = new QLabel(card);
    image->setPixmap(settingsIcon({SettingsGroup::Icon::Kind::image, icon}).pixmap(48, 48));
    inside->addWidget(image, 0, Qt::AlignHCenter);
    const auto look = browser ? SettingsExtensionsTilesContent::look(browser->status())
                              : SettingsExtensionsTilesContent::Look{};
    auto* badge = new QLabel(card);
    badge->setObjectName(QStringLiteral("extensionBadge"));
    badge->setProperty("badge", look.badge);
    if (!look.badge.isEmpty())
        badge->setPixmap(settingsIcon({SettingsGroup::Icon::Kind::image, look.badge}).pixmap(16, 16));
    inside->addWidget(badge, 0, Qt::AlignHCenter);
    const QString shownTitle = !title.isEmpty() ? title
                               : browser        ? QString::fromStdString(browser->name)
                                                : QString();
    auto* name = settingsLabel(shownTitle, 14, QFont::Bold, Qt::white, card);
    name->setObjectName(QStringLiteral("extensionTitle"));
    inside->addWidget(name, 0, Qt::AlignHCenter);
    inside->addStretch(1);
    column->addWidget(card, 1);

    auto* action = new QWidget(tile);
    auto* area = new QHBoxLayout(action);
    area->setContentsMargins(20, 0, 20, 0);
    const auto button = [&](const QString& text, std::function<void()> onClick) {
        auto* b = settingsGradientButton(text, {120, 32}, action);
        b->setObjectName(QStringLiteral("extensionAction"));
        b->setMinimumWidth(0);
        b->setMaximumWidth(QWIDGETSIZE_MAX);
        area->addWidget(b);
        connect(b, &QAbstractButton::clicked, this, std::move(onClick));
    };
    if (browser && browser->status() != mnemix::BrowserState::notStarted) {
        if (look.isButton) {
            if (look.action == QStringLiteral("Update Pilvar"))
                button(look.action, [this] {
                    if (content_) content_->checkForUpdates();
                });
            else
                button(look.action, [browser] { browser->open(browser->extensionUrl); });
        } else {
            area->addWidget(status(look.action, action));
        }
    } else if (title == QStringLiteral("Chromium Browsers")) {
        button(copyTitle_, [this] {
            QApplication::clipboard()->setText(
                QString::fromStdString(mnemix::SupportedBrowsers::chrome()->extensionUrl));
            copyTitle_ = QStringLiteral("Copied!");
            rebuild();
            // Each click schedules its own reset; a later click does not move
            // an earlier one's.
            copyResets_.remove_if([](const CopyReset& reset) { return reset.fired; });
            auto& reset = copyResets_.emplace_back();
            reset.timer = timers_([this, &reset] {
                reset.fired = true;
                copyTitle_ = QStringLiteral("Copy link");
                rebuild();
            });
            reset.timer->start(1.0);
        });
    } else if (browser && browser->isInstalled()) {
        button(QStringLiteral("Check connection"), [browser] { browser->launch(); });
    } else {
        area->addWidget(status(QStringLiteral("Not installed"), action));
    }
    column->addWidget(action);
    return tile;
}

}  // namespace tavrinox
