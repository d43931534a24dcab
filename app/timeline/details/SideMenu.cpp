#include "timeline/details/SideMenu.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "config/AppConfig.h"
#include "timeline/controller/MnemixModeController.h"
#include "timeline/controller/ToolbarImages.h"

namespace tavrinox {

namespace {

constexpr int rowHeight = 28;
constexpr int separatorHeight = 18;

// The named images are drawn as glyphs: the app ships no image assets.
QString glyph(const QString& iconName) {
    if (iconName == "tags_selected") return QStringLiteral("\u2611");
    if (iconName == "tags_uncompleted") return QStringLiteral("\u2610");
    if (iconName == "heart") return QStringLiteral("\u2661");
    if (iconName == "settings_hide") return QStringLiteral("\u25CC");
    if (iconName == "settings_shortcuts") return QStringLiteral("\u2328");
    if (iconName == "settings_fullscreen") return QStringLiteral("\u2922");
    if (iconName == "settings_fullscreen_quit") return QStringLiteral("\u2921");
    if (iconName == "settings_settings_icon1") return QStringLiteral("\u2699");
    if (iconName == "settings_quit") return QStringLiteral("\u2297");
    return {};
}

QString checkIcon(bool on) {
    return on ? QStringLiteral("tags_selected") : QStringLiteral("tags_uncompleted");
}

QPushButton* playbackButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFixedSize(32, 26);
    button->setStyleSheet(
        "QPushButton { color: white; background: rgba(255,255,255,30); border: none; border-radius: 5px; }"
        " QPushButton:hover { background: rgba(255,255,255,60); }");
    return button;
}

}  // namespace

// --- Rows ---------------------------------------------------------------------

SideMenuRow::SideMenuRow(const QString& label, const QString& hint, const QString& iconName, QWidget* parent)
    : SettingsCell(parent) {
    setFixedHeight(rowHeight);
    QFont font = this->font();
    font.setPointSize(11);
    for (QLabel* text : {this->label(), this->hint()}) {
        text->setFont(font);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, text == this->hint() ? QColor(255, 255, 255, 140) : Qt::white);
        text->setPalette(palette);
    }
    this->label()->setText(label);
    this->hint()->setText(hint);
    this->hint()->setVisible(!hint.isEmpty());
    QFont glyphFont = font;
    glyphFont.setPointSize(12);
    icon()->setFont(glyphFont);
    QPalette palette = icon()->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    icon()->setPalette(palette);
    setIconName(iconName);
}

SideMenuRow::SideMenuRow(QWidget* parent) : SettingsCell(parent), separator_(true) {
    setFixedHeight(separatorHeight);
    unsetCursor();
    for (QLabel* part : {label(), icon(), hint()}) part->hide();
}

QString SideMenuRow::labelText() const {
    return label()->text();
}

QString SideMenuRow::hintText() const {
    return hint()->text();
}

void SideMenuRow::setIconName(const QString& name) {
    iconName_ = name;
    icon()->setText(glyph(name));
    icon()->setVisible(!name.isEmpty());
    // Rows without an icon start their label at the edge.
    setLeading(name.isEmpty() ? 0 : 16);
}

void SideMenuRow::paintEvent(QPaintEvent* event) {
    if (!separator_) {
        SettingsCell::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(255, 255, 255, 50));
    p.drawLine(QPointF(10, height() / 2.0), QPointF(width() - 10, height() / 2.0));
}

void SideMenuRow::mouseReleaseEvent(QMouseEvent* event) {
    // Separators cannot be chosen.
    if (separator_ || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (chosen) chosen();
}

// --- Side menu -----------------------------------------------------------------

MnemixSettingsController::MnemixSettingsController(MnemixModeController& timeline, AppConfig& config,
                                                   SideMenuServices services, QWidget* parent)
    : QWidget(parent), timeline_(timeline), config_(config), services_(std::move(services)) {
    setObjectName("sideMenu");
    if (!services_.quitApp)
        services_.quitApp = [] {
            if (const auto& quit = appSideMenuServices().quitApp) quit();
        };
    if (!services_.openSettings)
        services_.openSettings = [] {
            if (const auto& open = appSideMenuServices().openSettings) open();
        };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 10, 6, 8);
    layout->setSpacing(0);
    auto* playback = new QHBoxLayout();
    playback->setContentsMargins(6, 0, 6, 8);
    auto* back = playbackButton(this, "goBack", QStringLiteral("\u25C1"));
    playButton = playbackButton(this, "playback", QString());
    auto* forward = playbackButton(this, "goForward", QStringLiteral("\u25B7"));
    auto* close = playbackButton(this, "closeWindow", QStringLiteral("\u2715"));
    playback->addWidget(back);
    playback->addWidget(playButton);
    playback->addWidget(forward);
    playback->addStretch(1);
    playback->addWidget(close);
    layout->addLayout(playback);
    const auto player = [this] { return timeline_.framePlayer(); };
    connect(back, &QPushButton::clicked, this, [player] {
        if (auto* p = player()) p->goBackward();
    });
    connect(playButton, &QPushButton::clicked, this, [this, player] {
        if (auto* p = player()) {
            p->togglePlayback();
            setSpeed(p->speed());
        }
    });
    connect(forward, &QPushButton::clicked, this, [player] {
        if (auto* p = player()) p->goForward();
    });
    connect(close, &QPushButton::clicked, this, [this] {
        closeMenu();
        timeline_.quit();
    });
    setSpeed(timeline_.framePlayer() ? timeline_.framePlayer()->speed() : mnemix::PlayerSpeed::paused);
    buildRows();
    // As wide as its longest row, so no label is cut.
    int rows = 260 - layout->contentsMargins().left() - layout->contentsMargins().right();
    for (SideMenuRow* row : menuItems_) {
        layout->addWidget(row);
        if (!row->isSeparator()) rows = std::max(rows, row->fittingWidth());
    }
    setFixedWidth(rows + layout->contentsMargins().left() + layout->contentsMargins().right());
}

void MnemixSettingsController::setSpeed(mnemix::PlayerSpeed speed) {
    playImage_ = speed == mnemix::PlayerSpeed::paused ? QStringLiteral("T52MnemixPlay")
                                                      : QStringLiteral("T52MnemixPause");
    playButton->setText(speed == mnemix::PlayerSpeed::paused ? QStringLiteral("\u25B6")
                                                             : QStringLiteral("\u275A\u275A"));
}

void MnemixSettingsController::buildRows() {
    const bool full = timeline_.isFullscreen();
    struct Spec {
        const char* label;
        const char* hint;
        QString icon;
    };
    const Spec specs[] = {
        {"Simple timeline", "", checkIcon(config_.simplifiedTimeline())},
        {"Frame info", "Ctrl+I", checkIcon(config_.showFrameInfo())},
        {"Like frame", "L", "heart"},
        {"Hide controls", "H", "settings_hide"},
        {"Shortcuts", "?", "settings_shortcuts"},
        {full ? "Exit full screen" : "Full screen", "Ctrl+Return",
         full ? "settings_fullscreen_quit" : "settings_fullscreen"},
        {nullptr, nullptr, {}},
        {"Load latest frames", "return", {}},
        {nullptr, nullptr, {}},
        {"Delete this frame", "Ctrl+Backspace", {}},
        {nullptr, nullptr, {}},
        {"Settings", "", "settings_settings_icon1"},
        {"Quit Pilvar", "", "settings_quit"},
    };
    int i = 0;
    for (const Spec& spec : specs) {
        SideMenuRow* row =
            spec.label ? new SideMenuRow(spec.label, spec.hint, spec.icon, this) : new SideMenuRow(this);
        row->setObjectName(QStringLiteral("menuRow%1").arg(i));
        row->chosen = [this, i] { choose(i); };
        menuItems_.push_back(row);
        ++i;
    }
}

void MnemixSettingsController::choose(int row) {
    if (row < 0 || row >= static_cast<int>(menuItems_.size()) || menuItems_[row]->isSeparator()) return;
    switch (row) {
        case 0: {
            const bool on = !config_.simplifiedTimeline();
            config_.setSimplifiedTimeline(on);
            timeline_.layoutControls(on);
            menuItems_[0]->setIconName(checkIcon(on));
            return;  // stays open
        }
        case 1: {
            const bool on = !config_.showFrameInfo();
            config_.setShowFrameInfo(on);
            timeline_.setFrameDetailsVisible(on);
            menuItems_[1]->setIconName(checkIcon(on));
            return;  // stays open
        }
        case 2:
            timeline_.likeShownFrame();
            break;
        case 3:
            if (timeline_.controlsHidden())
                timeline_.showControls();
            else
                timeline_.hideControls(false);
            break;
        case 4:
            timeline_.toggleCheatSheet();
            break;
        case 5:
            timeline_.toggleFullscreen(false);
            break;
        case 7:
            timeline_.reloadFrames();
            break;
        case 9:
            if (auto* player = timeline_.framePlayer()) {
                if (auto frame = player->currentFrame()) {
                    player->deleteFrame(*frame);
                    timeline_.frameReader().deleteFrame(*frame);
                }
            }
            break;
        case 11:
            if (services_.openSettings) services_.openSettings();
            break;
        case 12:
            services_.quitApp();
            break;
        default:
            break;
    }
    closeMenu();
}

void MnemixSettingsController::closeMenu() {
    if (timeline_.settingsPopupShown()) timeline_.toggleSettings();
}

void MnemixSettingsController::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(28, 28, 34));
    p.drawRoundedRect(rect(), 6, 6);
    // The playback strip's gradient.
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), 44));
    gradient.setColorAt(0, QColor(104, 137, 255));
    gradient.setColorAt(1, QColor(255, 104, 186));
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(4, 4, width() - 8, 38), 3, 3);
}

// --- Cheat sheet -----------------------------------------------------------------

CheatSheetController::CheatSheetController(QWidget* parent) : QWidget(parent) {
    setObjectName("cheatSheet");
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(28, 56, 28, 28);
    layout->setHorizontalSpacing(24);
    layout->setVerticalSpacing(6);
    auto* heading = new QLabel("Keyboard shortcuts", this);
    heading->setStyleSheet("color: white; font-size: 18px; font-weight: bold;");
    heading->move(28, 18);
    heading->adjustSize();
    const std::pair<const char*, const char*> keys[] = {
        {"\u2190 / \u2192", "Previous / next frame"},
        {"space", "Play or pause"},
        {"L", "Like frame"},
        {"H", "Hide controls"},
        {"Ctrl+I", "Frame info"},
        {"Ctrl+Return", "Full screen"},
        {"return", "Load latest frames"},
        {"Ctrl+Backspace", "Delete this frame"},
        {"?", "Shortcuts"},
        {"esc", "Close the timeline"},
    };
    int r = 0;
    for (const auto& [key, what] : keys) {
        auto* k = new QLabel(key, this);
        k->setStyleSheet("color: rgb(160, 190, 255); font-weight: bold;");
        auto* w = new QLabel(what, this);
        w->setStyleSheet("color: white;");
        layout->addWidget(k, r, 0);
        layout->addWidget(w, r, 1);
        ++r;
    }
    // The app's close images, swapped while the pointer is over it.
    closeButton = new MouseTrackingButton(this);
    closeButton->setObjectName("closeButton");
    closeButton->setImage(toolbarImage("close_button_icon"));
    closeButton->setAlternateImage(toolbarImage("close_button_hovered_icon"));
    closeButton->setFixedSize(27, 27);
    closeButton->awakeFromNib();
    connect(closeButton, &QAbstractButton::clicked, this, &QWidget::hide);
    resize(sizeHint().expandedTo(QSize(360, 0)));
}

void CheatSheetController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    closeButton->move(width() - 16 - closeButton->width(), 16);
}

void CheatSheetController::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(24, 24, 30, 240));
    p.drawRoundedRect(rect(), 20, 20);
}

SideMenuServices& appSideMenuServices() {
    static SideMenuServices services;
    return services;
}

QWidget* makeSideMenu(QWidget* frame) {
    return new MnemixSettingsController(MnemixModeController::shared(), AppConfig::shared(), {}, frame);
}

QWidget* makeCheatSheet(QWidget* view) {
    auto* sheet = new CheatSheetController(view);
    sheet->move((view->width() - sheet->width()) / 2, (view->height() - sheet->height()) / 2);
    return sheet;
}

}  // namespace tavrinox
