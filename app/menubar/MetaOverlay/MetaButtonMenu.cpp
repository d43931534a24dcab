#include "MetaButtonMenu.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/Date.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/PoolTask.h"
#include "config/AppConfig.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "menubar/OverlayActivityIndicator.h"
#include "menubar/StatusMenuBuilder.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

constexpr int menuWidth = 280;
const QColor menuBackground(30, 30, 36, 240);

QPushButton* smallButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        "QPushButton { color: rgba(241,241,241,204); background: rgba(255,255,255,25); border-radius: 6px;"
        " padding: 4px 8px; } QPushButton:hover { background: rgba(255,255,255,50); }");
    return button;
}

// The grey badge of a row that does nothing ("Disabled", "not available").
void showGreyBadge(CustomButton* badge, const QString& title) {
    const QColor grey = QColor::fromRgbF(0.64705884f, 0.64705884f, 0.6666667f);
    badge->setBackgroundColor(grey);
    badge->setHighlightColor(grey);
    badge->setTintColor(QColor::fromRgbF(0.2f, 0.2f, 0.24705882f));
    badge->setTitle(title);
    badge->show();
}

// The CPU and Disk buttons.
CustomButton* menuButton(const QString& title, QWidget* parent) {
    auto* button = new CustomButton(parent);
    button->setBackgroundColor(QColor(255, 255, 255, 25));
    button->setHighlightColor(QColor(255, 255, 255, 50));
    button->setTintColor(QColor(241, 241, 241, 204));
    button->setCornerRadius(6);
    button->setHandCursor(true);
    // The size of the menu's other buttons.
    button->setFontSize(QFontInfo(QApplication::font()).pixelSize());
    button->setTitle(title);
    return button;
}

// The key combination of a row's window as the user stored it.
QString storedShortcut(const AppConfig& config, MetaMenuKind kind) {
    AppConfig::Shortcut shortcut;
    switch (kind) {
        case MetaMenuKind::mnemix:
            shortcut = config.mnemixShortcut();
            break;
        case MetaMenuKind::threads:
            shortcut = config.threadsShortcut();
            break;
        case MetaMenuKind::reminder:
            shortcut = config.remindersShortcut();
            break;
        case MetaMenuKind::capture:
            shortcut = config.captureShortcut();
            break;
        case MetaMenuKind::chat:
            shortcut = config.chatShortcut();
            break;
        default:
            return {};
    }
    return shortcut ? QString::fromStdString(shortcut->description()) : QString();
}

}  // namespace

void setAudioCapture(bool on, const AudioCaptureLink& link) {
    if (on && link.recordingPaused && link.recordingPaused() && link.togglePausePlayRecording) {
        link.togglePausePlayRecording();
        if (link.announce) link.announce(QStringLiteral("Capture resumed for audio capture"));
    }
    if (link.sendAudioCapture) link.sendAudioCapture(on);
}

// --- Rows ---

MetaMenuItem::MetaMenuItem(MetaMenuKind kind, QString shortcut, QWidget* parent)
    : QWidget(parent), kind_(kind), shortcut_(std::move(shortcut)) {
    setFixedHeight(metaMenuRowHeight);
    setObjectName(QStringLiteral("MetaMenuItem"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    title_ = new QLabel(metaMenuRowInfo(kind).title, this);
    title_->setStyleSheet("color: white; font-size: 13px;");
    layout->addWidget(title_, 1);
    // Inert: a click on it chooses the row. Enabled, so that its title
    // keeps its colour (a disabled button dims it).
    badge_ = new CustomButton(this);
    badge_->setObjectName(QStringLiteral("badge"));
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge_->setFocusPolicy(Qt::NoFocus);
    badge_->setFontSize(11);
    badge_->setCornerRadius(4);
    badge_->setMaximumHeight(18);
    badge_->hide();
    layout->addWidget(badge_);
    if (kind == MetaMenuKind::capture) {
        toggle_ = new QPushButton(this);
        toggle_->setCheckable(true);
        toggle_->setFixedSize(34, 18);
        toggle_->setStyleSheet(
            "QPushButton { border-radius: 9px; background: rgba(255,255,255,60); }"
            "QPushButton:checked { background: rgb(52,199,89); }");
        layout->addWidget(toggle_);
    }
    if (kind == MetaMenuKind::threads) showGreyBadge(badge_, QStringLiteral("Disabled"));
    setSelected(false);
}

MetaMenuItem::MetaMenuItem(ExtensionFunction function, QWidget* parent)
    : MetaMenuItem(MetaMenuKind::extFunction, QString(), parent) {
    title_->setText(QString::fromStdString(function.title));
    function_ = std::move(function);
}

void MetaMenuItem::setSelected(bool selected) {
    selected_ = selected && kind_ != MetaMenuKind::threads;
    auto* effectLabel = title_;
    effectLabel->setStyleSheet(selected_ ? "color: rgba(255,255,255,255); font-size: 13px;"
                                         : "color: rgba(255,255,255,153); font-size: 13px;");
    // The threads row keeps its "Disabled" badge, an unowned row its "not
    // available" and the capture row its switch; any other highlighted row
    // shows its key combination.
    if (kind_ != MetaMenuKind::threads && kind_ != MetaMenuKind::capture && !unavailable_) {
        badge_->setBackgroundColor(Qt::transparent);
        badge_->setHighlightColor(Qt::transparent);
        badge_->setTintColor(Qt::white);
        badge_->setTitle(shortcut_);
        badge_->setVisible(selected_ && !shortcut_.isEmpty());
    }
    update();
}

void MetaMenuItem::showUnavailable() {
    unavailable_ = true;
    showGreyBadge(badge_, QStringLiteral("not available"));
}

void MetaMenuItem::setRedDot(bool shown) {
    redDot_ = shown;
    update();
}

void MetaMenuItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected_) painter.fillRect(rect(), QColor(255, 255, 255, 25));
    if (redDot_) {
        painter.setBrush(QColor(255, 59, 48));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(6, height() / 2.0), 3, 3);
    }
}

// --- The menu ---

MetaButtonMenu::MetaButtonMenu(AppConfig& config, MetaMenuServices services, QWidget* parent)
    // Not a grabbing popup: the floating button under it keeps its clicks.
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::NoDropShadowWindowHint | Qt::WindowDoesNotAcceptFocus),
      config_(config),
      services_(std::move(services)) {
    if (!services_.shortcutText)
        services_.shortcutText = [this](MetaMenuKind kind) { return storedShortcut(config_, kind); };
    setObjectName(QStringLiteral("MetaButtonMenu"));
    setWindowTitle(QStringLiteral("Pilvar menu"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    drawOpaqueShapeWithoutCompositor(
        this, [](const QSize& size) { return roundedRectRegion(size, 12); }, QColor(30, 30, 36));
    setFixedWidth(menuWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    buttonStack_ = new QWidget(this);
    auto* stack = new QVBoxLayout(buttonStack_);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    pauseBtn_ = smallButton({}, buttonStack_);
    pauseBtn_->setObjectName(QStringLiteral("pauseButton"));
    hideBtn_ = smallButton(QStringLiteral("Hide"), buttonStack_);
    hideBtn_->setObjectName(QStringLiteral("hideButton"));
    top->addWidget(pauseBtn_);
    pauseSpinner_ = new OverlayActivityIndicator(buttonStack_);
    pauseSpinner_->setObjectName(QStringLiteral("pauseSpinner"));
    // The menu is dark whatever the desktop's colours: the spinner's too.
    QPalette dark = pauseSpinner_->palette();
    dark.setColor(QPalette::Window, menuBackground);
    pauseSpinner_->setPalette(dark);
    top->addWidget(pauseSpinner_);
    top->addWidget(hideBtn_);
    top->addStretch();
    stack->addLayout(top);
    auto* colors = new QHBoxLayout;
    const TNColorTheme selected = selectedColorTheme(config_.TNselectedTheme());
    for (TNColorTheme theme : metaMenuColorThemes()) {
        auto* button = new RoundedGradientBtn(buttonStack_);
        button->setFixedSize(22, 22);
        button->setCursor(Qt::PointingHandCursor);
        button->setObjectName(
            QString::fromUtf8(rawValue(theme).data(), static_cast<int>(rawValue(theme).size())));
        const auto [first, second] = tavrinox::colors(theme);
        button->bcgColor1 = first;
        button->bcgColor2 = second;
        button->isSelected = theme == selected;
        connect(button, &QPushButton::clicked, this, [this, theme] { selectColor(theme); });
        colorButtons_[theme] = button;
        colors->addWidget(button);
    }
    colors->addStretch();
    stack->addLayout(colors);
    auto* small = new QHBoxLayout;
    // Replaces the captions while the pointer is on CPU or Disk.
    clickHint_ = new QLabel(buttonStack_);
    clickHint_->setObjectName(QStringLiteral("clickHint"));
    clickHint_->setStyleSheet("color: rgba(255,255,255,153); font-size: 10px;");
    clickHint_->hide();
    cpuBtn_ = menuButton(QStringLiteral("CPU"), buttonStack_);
    diskBtn_ = menuButton(QStringLiteral("Disk"), buttonStack_);
    cpuBtn_->setObjectName(QStringLiteral("cpuButton"));
    diskBtn_->setObjectName(QStringLiteral("diskButton"));
    cpuBtn_->delegate = this;
    diskBtn_->delegate = this;
    small->addWidget(cpuBtn_);
    small->addWidget(diskBtn_);
    small->addWidget(clickHint_);
    small->addStretch();
    stack->addLayout(small);
    layout->addWidget(buttonStack_);

    auto* nav = new QHBoxLayout;
    backBtn_ = smallButton(QStringLiteral("< Back"), this);
    backBtn_->setObjectName(QStringLiteral("backButton"));
    settingsBtn_ = smallButton(QString::fromUtf8("\u2699"), this);
    settingsBtn_->setObjectName(QStringLiteral("settingsButton"));
    nav->addWidget(backBtn_);
    nav->addStretch();
    nav->addWidget(settingsBtn_);
    layout->addLayout(nav);

    list_ = new QWidget(this);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    listLayout_->setAlignment(Qt::AlignTop);
    layout->addWidget(list_);

    connect(pauseBtn_, &QPushButton::clicked, this, [this] { playPauseClicked(); });
    connect(hideBtn_, &QPushButton::clicked, this, [this] {
        if (onHide) onHide();
    });
    connect(settingsBtn_, &QPushButton::clicked, this, [this] { showSettingsItems(); });
    connect(backBtn_, &QPushButton::clicked, this, [this] { showMainItems(); });
    connect(cpuBtn_, &QAbstractButton::clicked, this, [this] {
        if (services_.openActivityMonitor) services_.openActivityMonitor();
    });
    connect(diskBtn_, &QAbstractButton::clicked, this, [this] {
        if (services_.openStorageSettings) services_.openStorageSettings();
    });
    updatePauseButton(config_.recordingPaused());
    const auto showDataFolderSize = [this] {
        if (services_.dataFolderSize)
            if (const auto size = services_.dataFolderSize()) diskBtn_->setTitle(" " + fileSizeText(*size));
    };
    showDataFolderSize();
    if (services_.cpuPercent)
        if (const auto percent = services_.cpuPercent())
            cpuBtn_->setTitle(QStringLiteral("CPU %1%").arg(*percent));
    if (services_.onDataFolderChanged) services_.onDataFolderChanged(this, showDataFolderSize);
    if (services_.updateDataFolderSize) services_.updateDataFolderSize();
    showMainItems();
}

MetaButtonMenu::~MetaButtonMenu() {
    cpuBtn_->delegate = nullptr;
    diskBtn_->delegate = nullptr;
}

void MetaButtonMenu::customButtonHovered(CustomButton* button) {
    clickHint_->setText(button == cpuBtn_ ? QStringLiteral("CLICK TO OPEN ACTIVITY MONITOR")
                                          : QStringLiteral("CLICK TO OPEN STORAGE SETTINGS"));
    clickHint_->show();
}

void MetaButtonMenu::customButtonUnhovered(CustomButton*) {
    clickHint_->hide();
}

void MetaButtonMenu::showAbove(const QRect& anchor) {
    adjustSize();
    move(OverlayViewController::popoverOrigin(size(), anchor));
    show();
    countDueReminders();
}

MetaMenuItem* MetaButtonMenu::item(MetaMenuKind kind) const {
    for (auto* row : items_)
        if (row->kind() == kind) return row;
    return nullptr;
}

void MetaButtonMenu::fill(const std::vector<MetaMenuKind>& kinds, Page page,
                          const std::vector<ExtensionFunction>& functions) {
    page_ = page;
    for (auto* row : items_) row->deleteLater();
    items_.clear();
    for (MetaMenuKind kind : kinds) {
        auto* row =
            new MetaMenuItem(kind, services_.shortcutText ? services_.shortcutText(kind) : QString(), list_);
        row->installEventFilter(this);
        if (row->toggle()) {
            row->toggle()->setChecked(services_.isAudioRecording && services_.isAudioRecording());
            connect(row->toggle(), &QPushButton::clicked, this, [this](bool on) {
                if (services_.setAudioCapture) services_.setAudioCapture(on);
            });
        }
        listLayout_->addWidget(row);
        items_.push_back(row);
    }
    for (const auto& function : functions) {
        auto* row = new MetaMenuItem(function, list_);
        row->installEventFilter(this);
        listLayout_->addWidget(row);
        items_.push_back(row);
    }
    buttonStack_->setVisible(page == Page::main);
    backBtn_->setVisible(page != Page::main);
    settingsBtn_->setVisible(page == Page::main);
    listHeight_ = metaMenuListHeight(listHeight_, static_cast<int>(items_.size()));
    list_->setFixedHeight(listHeight_);
    if (isVisible()) adjustSize();
}

void MetaButtonMenu::showMainItems() {
    fill(metaMenuMainItems(config_.mode() == AppConfig::Mode::development), Page::main);
    countDueReminders();
}

void MetaButtonMenu::showSettingsItems() {
    fill(metaMenuSettingsItems(), Page::settings);
}

void MetaButtonMenu::showExtensionItems() {
    fill({MetaMenuKind::extManager}, Page::extensions,
         services_.standaloneFunctions ? services_.standaloneFunctions() : std::vector<ExtensionFunction>{});
}

void MetaButtonMenu::choose(MetaMenuItem* row) {
    const MetaMenuKind kind = row->kind();
    if (kind == MetaMenuKind::extensions) return showExtensionItems();
    if (kind == MetaMenuKind::capture) return;
    if (kind == MetaMenuKind::extFunction) {
        if (row->function() && services_.runFunction) services_.runFunction(*row->function());
        close();
        return;
    }
    const auto found = services_.actions.find(kind);
    if (found != services_.actions.end() && found->second) {
        found->second();
    } else if (kind != MetaMenuKind::threads) {
        // Nothing in this build owns the row (the settings window, the task
        // switcher): it says so and the menu stays.
        qCInfo(mnemix::OSLog::lifecycle(), "floating button menu: %s is not available",
               qUtf8Printable(metaMenuRowInfo(kind).title));
        row->showUnavailable();
        return;
    }
    close();
}

void MetaButtonMenu::updatePauseButton(bool paused) {
    const auto look = pauseButtonLook(paused);
    pauseBtn_->setText(look.title);
    pauseBtn_->setProperty("image", QString::fromStdString(look.image));
}

void MetaButtonMenu::playPauseClicked() {
    pauseSpinner_->startAnimating();
    pauseBtn_->hide();
    QTimer::singleShot(static_cast<int>(services_.pauseDelay * 1000), this, [this] {
        const bool paused = services_.togglePausePlayRecording && services_.togglePausePlayRecording();
        updatePauseButton(paused);
        pauseBtn_->show();
        pauseSpinner_->stopAnimating();
    });
}

void MetaButtonMenu::selectColor(TNColorTheme theme) {
    for (auto& [each, button] : colorButtons_) {
        button->isSelected = each == theme;
        button->update();
    }
    if (onSelectTheme) onSelectTheme(theme);
}

void MetaButtonMenu::countDueReminders() {
    if (!services_.taggedMoments || !item(MetaMenuKind::reminder)) return;
    mnemix::startInPool(*QThreadPool::globalInstance(), [read = services_.taggedMoments,
                                                         alive = std::weak_ptr<bool>(alive_), this] {
        const int due = dueReminderCount(read(), mnemix::Date::now().timeIntervalSince1970());
        mnemix::runOnMain([alive, this, due] {
            if (!alive.lock()) return;
            auto* row = item(MetaMenuKind::reminder);
            if (!row) return;
            row->setRedDot(due >= 1);
            if (due >= 1) row->titleLabel()->setText(reminderRowTitle(due));
        });
    });
}

void MetaButtonMenu::closeOnPressOutside(QWidget* keepOpenFor) {
    keepOpenFor_ = keepOpenFor;
    qApp->installEventFilter(this);
}

void MetaButtonMenu::enterEvent(QEnterEvent*) {
    cursorEntered_ = true;
}

void MetaButtonMenu::leaveEvent(QEvent*) {
    cursorEntered_ = false;
    if (onMouseExited) onMouseExited();
}

bool MetaButtonMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        QWidget* pressed = static_cast<QWidget*>(watched)->window();
        if (pressed != this && pressed != keepOpenFor_.data())
            QTimer::singleShot(0, this, [this] { close(); });
    }
    if (auto* row = dynamic_cast<MetaMenuItem*>(watched)) {
        if (event->type() == QEvent::Enter)
            for (auto* each : items_) each->setSelected(each == row);
        else if (event->type() == QEvent::Leave)
            row->setSelected(false);
        else if (event->type() == QEvent::MouseButtonRelease &&
                 static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !choicePending_) {
            // The release reaches this filter twice while the menu also
            // watches the whole application for presses outside it.
            choicePending_ = true;
            QTimer::singleShot(0, this, [this, row = QPointer<MetaMenuItem>(row)] {
                choicePending_ = false;
                if (row) choose(row);
            });
        }
    }
    return false;
}

void MetaButtonMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(path, menuBackground);
    painter.setPen(QColor(255, 255, 255, 40));
    painter.drawPath(path);
}

}  // namespace tavrinox
