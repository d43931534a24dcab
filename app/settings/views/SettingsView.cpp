#include "SettingsView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "SettingsCustomShortcutsView.h"
#include "SettingsExtensionsTilesView.h"
#include "SettingsIntegrationsView.h"
#include "SettingsRows.h"
#include "SettingsStorageSetupViews.h"
#include "SettingsStorageTilesView.h"
#include "SettingsWhitelistView.h"
#include "settings/SettingsGeneralTiles.h"
#include "ui/Buttons.h"
#include "ui/StackViews.h"

namespace tavrinox {

SettingsViewListHeader::SettingsViewListHeader(const SettingsListContent::Header& columns, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(25);
    const QColor gray(97, 97, 106);
    auto* col1 = settingsLabel(columns.col1, 14, QFont::DemiBold, gray, this);
    col1->setFixedWidth(200);
    auto* col2 = settingsLabel(columns.col2, 14, QFont::DemiBold, gray, this);
    col2->setMinimumWidth(250);
    row->addWidget(col1);
    row->addWidget(col2, 1);
    QWidget* col3 = nullptr;
    if (columns.col3Action) {
        auto* button = new CleanClickableButton(this);
        button->setObjectName(QStringLiteral("listHeaderAction"));
        button->setTitle(columns.col3);
        button->setTextColor(QColor(67, 181, 250, 204));
        button->setHoveredTextColor(QColor(67, 181, 250));
        connect(button, &QAbstractButton::clicked, this, [action = columns.col3Action] { action(); });
        col3 = button;
    } else {
        auto* text = settingsLabel(columns.col3, 14, QFont::DemiBold, gray, this);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        col3 = text;
    }
    col3->setFixedWidth(90);
    row->addWidget(col3);
    layout->addLayout(row);
    layout->addWidget(dividerLine(QColor(52, 52, 61), this));
}

SettingsListContentView::SettingsListContentView(SettingsListContent& content, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 24);
    layout->setSpacing(24);
    layout->addWidget(new SettingsViewListHeader(content.header, this));
    for (const auto& row : content.rows) layout->addWidget(makeSettingsRow(*row, this));
}

QWidget* makeSettingsContentView(SettingsContent& content, QWidget* parent) {
    using T = SettingsContent::ContentType;
    switch (content.contentType) {
        case T::divider:
            return dividerLine(QColor(52, 52, 61), parent);
        case T::standardList:
            return new SettingsListContentView(static_cast<SettingsListContent&>(content), parent);
        case T::generalTiles:
            if (auto* tiles = dynamic_cast<SettingsGeneralTilesContent*>(&content))
                return new SettingsGeneralTilesView(*tiles, parent);
            return nullptr;
        case T::storageTiles:
            if (auto* tiles = dynamic_cast<SettingsMnemixTilesContent*>(&content))
                return new SettingsMnemixTilesContentView(*tiles, parent);
            return nullptr;
        case T::whitelist:
            if (auto* filter = dynamic_cast<SettingsWhitelistContent*>(&content))
                return new SettingsWhitelistContentView(*filter, parent);
            return nullptr;
        case T::extesionsTiles:
            if (auto* tiles = dynamic_cast<SettingsExtensionsTilesContent*>(&content))
                return new SettingsExtensionsTilesView(*tiles, parent);
            return nullptr;
        case T::integrations:
            if (auto* integrations = dynamic_cast<SettingsIntegrationsContent*>(&content))
                return new SettingsIntegrationsView(*integrations, parent);
            return nullptr;
        case T::customShortcuts:
            if (auto* shortcuts = dynamic_cast<SettingsCustomShortcutsContent*>(&content))
                return new SettingsCustomShortcutsContentView(*shortcuts, parent);
            return nullptr;
        case T::generalInfo:
            if (auto* info = dynamic_cast<SettingsGeneralInfoContent*>(&content))
                return new SettingsGeneralInfoView(*info, parent);
            return nullptr;
        case T::cloudStorage:
            if (auto* cloud = dynamic_cast<SettingsCloudStorageContent*>(&content))
                return new SettingsCloudStorageContentView(*cloud, parent);
            return nullptr;
        case T::backendOptions:
            if (auto* choice = dynamic_cast<SettingsStorageBackendContent*>(&content))
                return new SettingsBackendContentView(*choice, parent);
            return nullptr;
        case T::metaSetup:
            if (auto* managed = dynamic_cast<SettingsStorageMetaSetupContent*>(&content))
                return new SettingsStorageMetaSetupView(*managed, parent);
            return nullptr;
        case T::cloudSetup:
            if (auto* bucket = dynamic_cast<SettingsStorageCloudSetupContent*>(&content))
                return new SettingsStorageCloudSetupView(*bucket, parent);
            return nullptr;
        case T::folderSetup:
            if (auto* folder = dynamic_cast<SettingsStorageFolderSetupContent*>(&content))
                return new SettingsStorageFolderSetupView(*folder, parent);
            return nullptr;
        case T::limitsHeader:
            if (auto* limits = dynamic_cast<SettingsLimitsHeaderContent*>(&content))
                return new SettingsLimitsContentView(*limits, parent);
            return nullptr;
        default:
            return nullptr;
    }
}

SettingsContentView::SettingsContentView(SettingsPage& page, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(column);
    // Room below the last line, so the page's end shows as an end.
    layout->setContentsMargins(0, 0, 24, 24);
    layout->setSpacing(24);
    for (const auto& content : page.content())
        if (QWidget* view = makeSettingsContentView(*content, column)) layout->addWidget(view);
    layout->addStretch(1);
    setWidget(column);
}

SettingsViewToolbar::SettingsViewToolbar(SettingsViewModel& settings, bool showingBackButton, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 24, 0);
    if (showingBackButton) {
        auto* back = new HandPointedButton(this);
        back->setObjectName(QStringLiteral("settings_back_arrow"));
        back->setImage(QIcon::fromTheme(QStringLiteral("go-previous")));
        back->setText(QString::fromUtf8("\u2190"));
        back->setFixedSize(28, 28);
        connect(back, &QAbstractButton::clicked, this, [&settings] {
            if (auto* group = settings.selectedGroup()) group->popPage();
        });
        layout->addWidget(back);
        back_ = back;
    }
    QString title = settings.selectedGroup() ? settings.selectedGroup()->title : QString();
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    title_ = settingsLabel(title, 16, QFont::Bold, Qt::white, this);
    layout->addWidget(title_);
    layout->addStretch(1);
}

SettingsViewMainPanel::SettingsViewMainPanel(SettingsViewModel& settings, SettingsGroup& group,
                                             QWidget* parent)
    : QWidget(parent), settings_(settings), group_(group) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
    connect(&group, &SettingsGroup::selectedPageChanged, this, [this] { rebuild(); });
}

void SettingsViewMainPanel::rebuild() {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    toolbar_ = new SettingsViewToolbar(settings_, group_.viewStack().size() > 1, this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setFixedHeight(70);
    layout->addWidget(toolbar_);
    content_ = nullptr;
    if (auto page = group_.selectedPage()) {
        content_ = new SettingsContentView(*page, this);
        layout->addWidget(content_, 1);
    } else {
        layout->addStretch(1);
    }
}

SettingsView::SettingsView(SettingsViewModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    // The window sets its own minimum, less on a small screen; the pages
    // scroll.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    setPalette(palette);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sidebar_ = new SettingsViewSidebar(settings, this);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setFixedWidth(190);
    layout->addWidget(sidebar_);
    showSelectedGroup();
    connect(&settings, &SettingsViewModel::selectedGroupChanged, this, [this] { showSelectedGroup(); });
}

void SettingsView::showSelectedGroup() {
    auto* layout = static_cast<QHBoxLayout*>(this->layout());
    if (panel_) {
        layout->removeWidget(panel_);
        panel_->deleteLater();
    }
    if (!settings_.selectedGroup()) return;
    panel_ = new SettingsViewMainPanel(settings_, *settings_.selectedGroup(), this);
    panel_->setObjectName(QStringLiteral("mainPanel"));
    panel_->setContentsMargins(24, 0, 0, 0);
    layout->addWidget(panel_, 1);
}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 7, 7);
    p.fillPath(clip, QColor(51, 51, 63));
}

}  // namespace tavrinox
