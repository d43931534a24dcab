#include "SettingsWhitelistView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "SettingsRows.h"
#include "SettingsView.h"
#include "SettingsWhitelistDialogs.h"
#include "settings/SettingsController.h"
#include "ui/Buttons.h"
#include "ui/StackViews.h"

namespace tavrinox {

namespace {

const QColor activeMode(75, 190, 255);
const QColor inactiveMode(157, 157, 163);
const QColor entryText(196, 196, 196);  // white at 77 % brightness

QWidget* entry(const QString& title, bool separator, std::function<void()> onRemove, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("whitelistEntry"));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(24, 0, 24, 0);
    auto* label = settingsLabel(title, 14, QFont::Normal, entryText, row);
    label->setObjectName(QStringLiteral("whitelistEntryTitle"));
    line->addWidget(label);
    line->addStretch(1);
    auto* remove = new RoundedButton(row);
    remove->setObjectName(QStringLiteral("whitelistRemove"));
    remove->setText(QStringLiteral("Remove"));
    QPalette palette = remove->palette();
    palette.setColor(QPalette::ButtonText, entryText);
    remove->setPalette(palette);
    remove->setImage(
        settingsIcon({SettingsGroup::Icon::Kind::image, QStringLiteral("settings_whitelist_remove")}));
    QObject::connect(remove, &QAbstractButton::clicked, row,
                     [onRemove = std::move(onRemove)] { onRemove(); });
    line->addWidget(remove);
    row->setFixedHeight(48);
    column->addLayout(line, 1);
    if (separator) {
        auto* divider = dividerLine(QColor(75, 75, 88), row);
        divider->setObjectName(QStringLiteral("whitelistDivider"));
        auto* padded = new QHBoxLayout;
        padded->setContentsMargins(24, 0, 24, 0);
        padded->addWidget(divider);
        column->addLayout(padded);
    }
    return row;
}

// "Add App" or "Add URL": image and text on the gradient while hovered.
QAbstractButton* addButton(const QString& title, const char* image, const char* name, QWidget* parent) {
    auto* button = settingsGradientButton(title, {103, 32}, parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setImage(settingsIcon({SettingsGroup::Icon::Kind::image, QString::fromUtf8(image)}));
    return button;
}

template <class T>
std::vector<T> without(std::vector<T> list, const T& removed) {
    list.erase(std::remove(list.begin(), list.end(), removed), list.end());
    return list;
}

}  // namespace

SettingsWhitelistContentView::SettingsWhitelistContentView(SettingsWhitelistContent& content, QWidget* parent)
    : QWidget(parent), content_(&content), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(24);
    auto* mode = new QHBoxLayout;
    mode->setSpacing(24);
    modeLabel_ = settingsLabel({}, 14, QFont::Normal, settingsRowTextColor(), this);
    modeLabel_->setObjectName(QStringLiteral("modeLabel"));
    allowLabel_ = settingsLabel(QStringLiteral("Allow Filter"), 14, QFont::Normal, activeMode, this);
    switch_ = new SettingsSwitch(this);
    switch_->setObjectName(QStringLiteral("whitelistMode"));
    switch_->setFixedSize(32, 18);
    blockLabel_ = settingsLabel(QStringLiteral("Block Filter"), 14, QFont::Normal, inactiveMode, this);
    mode->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{modeLabel_, allowLabel_, switch_, blockLabel_})
        mode->addWidget(w, 0, Qt::AlignVCenter);
    mode->addStretch(1);
    layout_->addLayout(mode);
    // The switch is on in block mode.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        if (content_) content_->setIsWhitelist(!on);
    });
    connect(&content, &SettingsWhitelistContent::changed, this, [this] { rebuild(); });
    rebuild();
}

void SettingsWhitelistContentView::rebuild() {
    if (!content_) return;
    SettingsWhitelistContent& c = *content_;
    const bool allow = c.isWhitelist();
    switch_->setChecked(!allow);
    modeLabel_->setText(allow ? QStringLiteral("Capture only specific windows:")
                              : QStringLiteral("Capture all windows but block:"));
    auto recolour = [](QLabel* label, const QColor& color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    };
    recolour(allowLabel_, allow ? activeMode : inactiveMode);
    recolour(blockLabel_, allow ? inactiveMode : activeMode);

    // A Remove button may be the one whose click got here: its list goes
    // once the click is over.
    if (lists_) {
        layout_->removeWidget(lists_);
        lists_->hide();
        lists_->deleteLater();
    }
    lists_ = new QWidget(this);
    auto* column = new QVBoxLayout(lists_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    // The lists of the mode in force, picked anew at every edit.
    const auto apps = [this] {
        return content_->isWhitelist() ? content_->whitelistApps() : content_->blacklistApps();
    };
    const auto urls = [this] {
        return content_->isWhitelist() ? content_->whitelistURLs() : content_->blacklistURLs();
    };
    const auto shownApps = apps();
    const auto shownURLs = urls();
    // The dialogs add to the list of the mode in force when they save.
    const auto addButtons = [this](QWidget* parent) {
        auto* row = new QHBoxLayout;
        row->setSpacing(24);
        auto* app = addButton(QStringLiteral("Add App"), "settings_whitelist_app", "whitelistAddApp", parent);
        auto* url = addButton(QStringLiteral("Add URL"), "settings_whitelist_url", "whitelistAddURL", parent);
        row->addWidget(app);
        row->addWidget(url);
        connect(app, &QAbstractButton::clicked, this, [this] {
            if (!content_) return;
            QPointer<SettingsWhitelistContent> content = content_;
            SettingsController::shared().showDialog(new SettingsWhitelistAppDialog(
                content_->isWhitelist(),
                [content](const SettingsWhitelistContent::App& added) {
                    if (content) content->addApp(added);
                },
                content_->applications()));
        });
        connect(url, &QAbstractButton::clicked, this, [this] {
            if (!content_) return;
            QPointer<SettingsWhitelistContent> content = content_;
            SettingsController::shared().showDialog(new SettingsWhitelistURLDialog(
                content_->isWhitelist(), [content](const SettingsWhitelistContent::URL& added) {
                    if (content) content->addURL(added);
                }));
        });
        return row;
    };
    if (shownApps.empty() && shownURLs.empty()) {
        auto* notice = new SettingsRoundedBox(QColor(59, 59, 71), lists_);
        auto* inner = new QVBoxLayout(notice);
        inner->setContentsMargins(0, 51, 0, 51);
        auto* text = settingsLabel(QStringLiteral("Add your first App or URL to your Filter List"), 14,
                                   QFont::DemiBold, entryText, notice);
        text->setText(text->text() + QStringLiteral("\nby clicking \"Add App\" or \"Add URL\""));
        text->setAlignment(Qt::AlignCenter);
        inner->setSpacing(24);
        inner->addWidget(text);
        auto* buttons = addButtons(notice);
        buttons->insertStretch(0, 1);
        buttons->addStretch(1);
        inner->addLayout(buttons);
        column->addWidget(notice);
    } else {
        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        auto* icon = new QLabel(lists_);
        icon->setPixmap(
            settingsIcon({SettingsGroup::Icon::Kind::image, allow ? QStringLiteral("settings_whitelist_check")
                                                                  : QStringLiteral("settings_whitelist_x")})
                .pixmap(16, 16));
        header->addWidget(icon);
        header->addWidget(
            settingsLabel(allow ? QStringLiteral("ALLOW FILTER LIST") : QStringLiteral("BLOCK FILTER LIST"),
                          10, QFont::DemiBold, inactiveMode, lists_));
        header->addStretch(1);
        header->addLayout(addButtons(lists_));
        column->addLayout(header);

        auto* box = new SettingsRoundedBox(QColor(59, 59, 71), lists_);
        auto* entries = new QVBoxLayout(box);
        entries->setContentsMargins(0, 0, 0, 0);
        entries->setSpacing(0);
        for (const auto& app : shownApps) {
            const bool last = app == shownApps.back();
            entries->addWidget(entry(
                app.name.value_or(app.bundleID), !last || !shownURLs.empty(),
                [this, app, apps] {
                    if (!content_) return;
                    auto kept = without(apps(), app);
                    content_->isWhitelist() ? content_->setWhitelistApps(std::move(kept))
                                            : content_->setBlacklistApps(std::move(kept));
                },
                box));
        }
        for (const auto& url : shownURLs) {
            entries->addWidget(entry(
                url.regex, !(url == shownURLs.back()),
                [this, url, urls] {
                    if (!content_) return;
                    auto kept = without(urls(), url);
                    content_->isWhitelist() ? content_->setWhitelistURLs(std::move(kept))
                                            : content_->setBlacklistURLs(std::move(kept));
                },
                box));
        }
        column->addWidget(box);
    }
    layout_->addWidget(lists_);
}

}  // namespace tavrinox
