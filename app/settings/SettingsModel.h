#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/GlobalKeybindPreferences.h"
#include "ui/RawValues.h"

namespace tavrinox {

class SettingsGroup;
class SettingsPermissionsMonitor;

// The base of every block of a settings page; the window picks the view
// that draws a block by its contentType alone.
class SettingsContent : public QObject {
    Q_OBJECT
public:
    // `extesionsTiles` is spelled so by the stored page tables.
    enum class ContentType {
        divider,
        standardList,
        storageTiles,
        limitsHeader,
        whitelist,
        backendOptions,
        metaSetup,
        cloudSetup,
        folderSetup,
        extesionsTiles,
        generalTiles,
        generalInfo,
        customShortcuts,
        integrations,
        cloudStorage,
    };
    static const char* name(ContentType type);

    explicit SettingsContent(ContentType type) : contentType(type) {}
    const ContentType contentType;
};

// A page: an ordered list of blocks, with a weak reference to its group.
class SettingsPage : public QObject {
    Q_OBJECT
public:
    SettingsPage(SettingsGroup* group, std::vector<std::shared_ptr<SettingsContent>> content);
    SettingsGroup* group() const;
    const std::vector<std::shared_ptr<SettingsContent>>& content() const { return content_; }

private:
    QPointer<QObject> group_;
    std::vector<std::shared_ptr<SettingsContent>> content_;
};

// One sidebar entry with its own page stack; the page on top is the one
// the window shows. Main thread only.
class SettingsGroup : public QObject {
    Q_OBJECT
public:
    enum class ID { general, capture, pro, storage, viewer, permissionsExtensions, shortcuts, integrations };

    struct Icon {
        enum class Kind { image, symbol } kind = Kind::image;
        QString name;
    };

    SettingsGroup(ID id, QString title, Icon icon) : id(id), title(std::move(title)), icon(std::move(icon)) {}

    const ID id;
    const QString title;
    const Icon icon;

    std::shared_ptr<SettingsPage> selectedPage() const { return selectedPage_; }
    void setSelectedPage(std::shared_ptr<SettingsPage> page);
    const std::vector<std::shared_ptr<SettingsPage>>& viewStack() const { return viewStack_; }

    virtual void pushPage(std::shared_ptr<SettingsPage> page);
    virtual void popPage();
    virtual void popToRootPage();
    // Sets the root page: the stack then holds it alone.
    void setRootPage(std::shared_ptr<SettingsPage> page);

signals:
    void selectedPageChanged();

private:
    std::shared_ptr<SettingsPage> selectedPage_;
    std::vector<std::shared_ptr<SettingsPage>> viewStack_;
};

class SettingsDividerContent : public SettingsContent {
    Q_OBJECT
public:
    SettingsDividerContent() : SettingsContent(ContentType::divider) {}
};

// --- Rows -----------------------------------------------------------------

class SettingsRowItem : public QObject {
    Q_OBJECT
public:
    enum class RowType { boolean, text, number, shortcut, permission, choice, storageStat };
    static const char* name(RowType type);

    SettingsRowItem(QString title, QString description, RowType type)
        : title(std::move(title)), rowType(type), description_(std::move(description)) {}

    const QString title;
    QString description() const { return description_; }
    void setDescription(QString text);
    const RowType rowType;
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled);

signals:
    // Any published field changed.
    void changed();

private:
    QString description_;
    bool isEnabled_ = true;
};

// A switch. A later assignment equal to the previous later one is not
// reported; the first one always is.
class SettingsBoolItem : public SettingsRowItem {
    Q_OBJECT
public:
    using SetBack = std::function<void(bool)>;
    using OnChange = std::function<void(bool, SetBack)>;
    SettingsBoolItem(QString title, QString description, bool isOn, OnChange onChange)
        : SettingsRowItem(std::move(title), std::move(description), RowType::boolean),
          isOn_(isOn),
          onChange_(std::move(onChange)) {}
    bool isOn() const { return isOn_; }
    void setIsOn(bool on);
    void startObserving();

private:
    bool isOn_;
    OnChange onChange_;
    bool observing_ = false;
    std::optional<bool> lastAssigned_;
};

// A choice among named cases; every assignment is reported.
class SettingsEnumItem : public SettingsRowItem {
    Q_OBJECT
public:
    struct Choice {
        std::string raw;
        QString label;
    };
    using OnChange = std::function<void(const std::string&)>;
    SettingsEnumItem(QString title, QString description, std::vector<Choice> choices, std::string value,
                     OnChange onChange)
        : SettingsRowItem(std::move(title), std::move(description), RowType::choice),
          choices(std::move(choices)),
          value_(std::move(value)),
          onChange_(std::move(onChange)) {}
    const std::vector<Choice> choices;
    const std::string& value() const { return value_; }
    void setValue(std::string value);
    void startObserving() { observing_ = true; }

private:
    std::string value_;
    OnChange onChange_;
    bool observing_ = false;
};

class SettingsTextItem : public SettingsRowItem {
    Q_OBJECT
public:
    using OnChange = std::function<void(const QString&)>;
    SettingsTextItem(QString title, QString description, QString value, OnChange onChange)
        : SettingsRowItem(std::move(title), std::move(description), RowType::text),
          value_(std::move(value)),
          onChange_(std::move(onChange)) {}
    const QString& value() const { return value_; }
    void setValue(QString value);
    void startObserving() { observing_ = true; }
    // Set: the row's field takes the keyboard focus.
    bool shouldFocus() const { return shouldFocus_; }
    void setShouldFocus(bool focus);

private:
    QString value_;
    OnChange onChange_;
    bool observing_ = false;
    bool shouldFocus_ = false;
};

class SettingsNumberItem : public SettingsRowItem {
    Q_OBJECT
public:
    using OnChange = std::function<void(std::int64_t)>;
    SettingsNumberItem(QString title, QString description, std::int64_t value, OnChange onChange)
        : SettingsRowItem(std::move(title), std::move(description), RowType::number),
          value_(value),
          onChange_(std::move(onChange)) {}
    std::int64_t value() const { return value_; }
    void setValue(std::int64_t value);
    void startObserving() { observing_ = true; }

private:
    std::int64_t value_;
    OnChange onChange_;
    bool observing_ = false;
};

class SettingsShortcutItem : public SettingsRowItem {
    Q_OBJECT
public:
    using Shortcut = std::optional<GlobalKeybindPreferences>;
    using OnChange = std::function<void(const Shortcut&)>;
    SettingsShortcutItem(QString title, Shortcut value, OnChange onChange)
        : SettingsRowItem(std::move(title), keyText(value), RowType::shortcut),
          value_(std::move(value)),
          onChange_(std::move(onChange)) {}
    // "Empty", or the combination's own description.
    static QString keyText(const Shortcut& shortcut);
    const Shortcut& value() const { return value_; }
    void setValue(Shortcut value);
    void startObserving() { observing_ = true; }
    // Why the combination does not work as typed (held by another program,
    // refused); empty while it works.
    const QString& notice() const { return notice_; }
    void setNotice(QString notice);

private:
    Shortcut value_;
    OnChange onChange_;
    bool observing_ = false;
    QString notice_;
};

class SettingsStorageStatItem : public SettingsRowItem {
    Q_OBJECT
public:
    SettingsStorageStatItem(QString title, QString description, QString displayValue,
                            std::function<void()> clearAction, std::optional<QString> confirmBeforeClear)
        : SettingsRowItem(std::move(title), std::move(description), RowType::storageStat),
          clearAction(std::move(clearAction)),
          confirmBeforeClear(std::move(confirmBeforeClear)),
          displayValue_(std::move(displayValue)) {}
    std::function<void()> clearAction;
    const std::optional<QString> confirmBeforeClear;
    QString displayValue() const { return displayValue_; }
    void setDisplayValue(QString value);
    bool isCalculating() const { return isCalculating_; }
    void setCalculating(bool calculating);

private:
    QString displayValue_;
    bool isCalculating_ = false;
};

class SettingsPermissionItem : public SettingsRowItem {
    Q_OBJECT
public:
    enum class Permission { accessibility, screenRecording, automation, microphone, location, notification };
    SettingsPermissionItem(QString title, QString description, QString icon, Permission type)
        : SettingsRowItem(std::move(title), std::move(description), RowType::permission),
          icon(std::move(icon)),
          type(type) {}
    const QString icon;
    const Permission type;
    // The window's permission states; owned by its view model.
    SettingsPermissionsMonitor* monitor = nullptr;
};

// A list block: a three-column header and its rows.
class SettingsListContent : public SettingsContent {
    Q_OBJECT
public:
    struct Header {
        QString col1;
        QString col2;
        QString col3;
        std::function<void()> col3Action;
    };
    SettingsListContent(Header header, std::vector<std::shared_ptr<SettingsRowItem>> rows)
        : SettingsContent(ContentType::standardList), header(std::move(header)), rows(std::move(rows)) {}
    Header header;
    const std::vector<std::shared_ptr<SettingsRowItem>> rows;
};

template <>
struct RawValues<SettingsGroup::ID> {
    static constexpr std::string_view values[] = {"general",   "capture",     "pro",
                                                  "storage",   "viewer",      "permissionsExtensions",
                                                  "shortcuts", "integrations"};
};

// "Each Word Capitalised", the rest of every word lower case.
QString capitalisedWords(const std::string& raw);

}  // namespace tavrinox
