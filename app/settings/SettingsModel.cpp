#include "SettingsModel.h"

#include <QTimer>

namespace tavrinox {

const char* SettingsContent::name(ContentType type) {
    switch (type) {
        case ContentType::divider:
            return "divider";
        case ContentType::standardList:
            return "standardList";
        case ContentType::storageTiles:
            return "storageTiles";
        case ContentType::limitsHeader:
            return "limitsHeader";
        case ContentType::whitelist:
            return "whitelist";
        case ContentType::backendOptions:
            return "backendOptions";
        case ContentType::metaSetup:
            return "metaSetup";
        case ContentType::cloudSetup:
            return "cloudSetup";
        case ContentType::folderSetup:
            return "folderSetup";
        case ContentType::extesionsTiles:
            return "extesionsTiles";
        case ContentType::generalTiles:
            return "generalTiles";
        case ContentType::generalInfo:
            return "generalInfo";
        case ContentType::customShortcuts:
            return "customShortcuts";
        case ContentType::integrations:
            return "integrations";
        case ContentType::cloudStorage:
            return "cloudStorage";
    }
    return "";
}

SettingsPage::SettingsPage(SettingsGroup* group, std::vector<std::shared_ptr<SettingsContent>> content)
    : group_(group), content_(std::move(content)) {}

SettingsGroup* SettingsPage::group() const {
    return static_cast<SettingsGroup*>(group_.data());
}

void SettingsGroup::setSelectedPage(std::shared_ptr<SettingsPage> page) {
    selectedPage_ = std::move(page);
    emit selectedPageChanged();
}

void SettingsGroup::setRootPage(std::shared_ptr<SettingsPage> page) {
    viewStack_ = {page};
    setSelectedPage(std::move(page));
}

void SettingsGroup::pushPage(std::shared_ptr<SettingsPage> page) {
    viewStack_.push_back(page);
    setSelectedPage(std::move(page));
}

void SettingsGroup::popPage() {
    if (viewStack_.size() < 2) return;
    viewStack_.pop_back();
    setSelectedPage(viewStack_.back());
}

void SettingsGroup::popToRootPage() {
    if (viewStack_.size() < 2) return;
    viewStack_.resize(1);
    setSelectedPage(viewStack_.front());
}

const char* SettingsRowItem::name(RowType type) {
    switch (type) {
        case RowType::boolean:
            return "bool";
        case RowType::text:
            return "text";
        case RowType::number:
            return "number";
        case RowType::shortcut:
            return "shortcut";
        case RowType::permission:
            return "permission";
        case RowType::choice:
            return "enum";
        case RowType::storageStat:
            return "storageStat";
    }
    return "";
}

void SettingsRowItem::setDescription(QString text) {
    description_ = std::move(text);
    emit changed();
}

void SettingsRowItem::setEnabled(bool enabled) {
    isEnabled_ = enabled;
    emit changed();
}

void SettingsBoolItem::startObserving() {
    observing_ = true;
    lastAssigned_.reset();
}

void SettingsBoolItem::setIsOn(bool on) {
    isOn_ = on;
    emit changed();
    if (!observing_) return;
    if (lastAssigned_ == on) return;
    lastAssigned_ = on;
    if (!onChange_) return;
    // The step runs only while the item lives: the timer's context is it.
    onChange_(on, [self = QPointer<SettingsBoolItem>(this)](bool back) {
        if (!self) return;
        QTimer::singleShot(250, self.data(), [self, back] {
            if (self) self->setIsOn(back);
        });
    });
}

void SettingsEnumItem::setValue(std::string value) {
    value_ = std::move(value);
    emit changed();
    if (observing_ && onChange_) onChange_(value_);
}

void SettingsTextItem::setValue(QString value) {
    value_ = std::move(value);
    emit changed();
    if (observing_ && onChange_) onChange_(value_);
}

void SettingsTextItem::setShouldFocus(bool focus) {
    shouldFocus_ = focus;
    emit changed();
}

void SettingsNumberItem::setValue(std::int64_t value) {
    value_ = value;
    emit changed();
    if (observing_ && onChange_) onChange_(value_);
}

QString SettingsShortcutItem::keyText(const Shortcut& shortcut) {
    return shortcut ? QString::fromStdString(shortcut->description()) : QStringLiteral("Empty");
}

void SettingsShortcutItem::setValue(Shortcut value) {
    value_ = std::move(value);
    emit changed();
    if (!observing_) return;
    QPointer<SettingsShortcutItem> self(this);
    if (onChange_) onChange_(value_);
    if (self) setDescription(keyText(value_));
}

void SettingsShortcutItem::setNotice(QString notice) {
    if (notice == notice_) return;
    notice_ = std::move(notice);
    emit changed();
}

void SettingsStorageStatItem::setDisplayValue(QString value) {
    displayValue_ = std::move(value);
    emit changed();
}

void SettingsStorageStatItem::setCalculating(bool calculating) {
    isCalculating_ = calculating;
    emit changed();
}

QString capitalisedWords(const std::string& raw) {
    QString out = QString::fromStdString(raw).toLower();
    bool start = true;
    for (QChar& c : out) {
        if (c.isSpace()) {
            start = true;
        } else if (start) {
            c = c.toUpper();
            start = false;
        }
    }
    return out;
}

}  // namespace tavrinox
