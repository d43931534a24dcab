#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <map>

#include "SettingsView.h"

namespace tavrinox {

namespace {

const QColor sidebarBackground(44, 44, 56);
const QColor grayColor(96, 96, 107);
const QColor selectionBar(67, 181, 250);
const QColor selectedBackground(64, 64, 78);

// The app's artwork names and the platform's symbols, as icon-theme names.
QString themeName(const QString& name) {
    static const std::map<QString, QString> names{
        {"settings_settings_icon", "preferences-system"},
        {"settings_general_capture", "camera-photo"},
        {"settings_general_mnemix", "video-display"},
        {"settings_extensions_icon", "application-x-addon"},
        {"settings_shortcuts_icon", "input-keyboard"},
        {"server.rack", "network-server"},
        {"point.3.connected.trianglepath.dotted", "network-workgroup"},
        {"cloud", "folder-remote"},
    };
    const auto found = names.find(name);
    return found == names.end() ? name : found->second;
}

}  // namespace

QIcon settingsIcon(const SettingsGroup::Icon& icon) {
    return QIcon::fromTheme(themeName(icon.name));
}

SettingsSidebarButton::SettingsSidebarButton(SettingsViewModel& settings, SettingsGroup& group,
                                             bool isSelected, QWidget* parent)
    : QAbstractButton(parent), settings_(settings), group_(group), isSelected_(isSelected) {
    setFixedHeight(48);
    setFocusPolicy(Qt::StrongFocus);
    setText(group.title);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The model rebuilds the sidebar: this entry goes away with it.
        SettingsViewModel& model = settings_;
        SettingsGroup* chosen = &group_;
        model.setSelectedGroup(chosen);
    });
}

void SettingsSidebarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), isSelected_ ? selectedBackground : QColor(0, 0, 0, 1));
    if (isSelected_) p.fillRect(QRect(0, 0, 4, 48), selectionBar);
    const QColor ink = isSelected_ ? QColor(Qt::white) : grayColor;
    // The icon as a template: its shape in the entry's colour.
    const QIcon icon = settingsIcon(group_.icon);
    if (!icon.isNull()) {
        QPixmap shape = icon.pixmap(22, 22);
        QPixmap tinted(shape.size());
        tinted.fill(Qt::transparent);
        QPainter t(&tinted);
        t.drawPixmap(0, 0, shape);
        t.setCompositionMode(QPainter::CompositionMode_SourceIn);
        t.fillRect(tinted.rect(), ink);
        t.end();
        p.drawPixmap(4 + 5 + (50 - 22) / 2, (48 - 22) / 2, tinted);
    }
    QFont font = p.font();
    font.setPixelSize(14);
    font.setBold(true);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRect(4 + 5 + 50, 0, width() - 59, 48), Qt::AlignLeft | Qt::AlignVCenter, group_.title);
}

SettingsViewSidebar::SettingsViewSidebar(SettingsViewModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 45, 0, 0);
    layout->setSpacing(24);
    auto* logo = new QWidget(this);
    logo->setObjectName(QStringLiteral("pilvar_logo"));
    logo->setFixedHeight(24);
    layout->addWidget(logo);
    auto* entries = new QWidget(this);
    list_ = new QVBoxLayout(entries);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    layout->addWidget(entries);
    layout->addStretch(1);
    rebuild();
    connect(&settings, &SettingsViewModel::selectedGroupChanged, this, [this] { rebuild(); });
}

void SettingsViewSidebar::rebuild() {
    for (auto* entry : entries_) {
        list_->removeWidget(entry);
        entry->hide();
        entry->deleteLater();
    }
    entries_.clear();
    for (const auto& group : settings_.groups()) {
        const bool selected = group.get() == settings_.selectedGroup();
        auto* entry = new SettingsSidebarButton(settings_, *group, selected, list_->parentWidget());
        list_->addWidget(entry);
        entries_.push_back(entry);
        if (selected) entry->setFocus();
    }
}

void SettingsViewSidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), sidebarBackground);
    // The logo: the product's name, 24 high, 22 from the leading edge.
    QFont font = p.font();
    font.setPixelSize(20);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(22, 45, width() - 22, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Pilvar"));
}

}  // namespace tavrinox
