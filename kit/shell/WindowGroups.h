#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace platform {
class UserDefaults;
}

namespace mnemix {

// Keeps the Dock icon shown while any window that retained it is visible.
class DockVisibility {
public:
    virtual ~DockVisibility() = default;
    virtual void retain() = 0;
    virtual void release() = 0;
};

// A string user default a view reads and writes; "" when absent.
class StringDefaultBinding {
public:
    StringDefaultBinding(platform::UserDefaults& defaults, std::string key);
    std::string value() const;
    void setValue(const std::string& value) const;
    const std::string& key() const { return key_; }

private:
    platform::UserDefaults* defaults_;
    std::string key_;
};

class WindowGroups;

// Makes the window of one group; the group owns and reuses it.
using WindowFactory = std::function<std::unique_ptr<QWidget>(WindowGroups& groups)>;

// The app's declarative windows, opened by "pilvar://<id>". A group shows
// at most one window: opening it again brings that window forward.
class WindowGroups : public QObject {
public:
    static constexpr std::array<const char*, 5> identifiers = {"chat", "extensions", "edgedb",
                                                               "transcriptionModels", "debugChat"};
    static constexpr const char* chatDebugInstructionsKey = "chatDebugInstructions";

    // `dock` may be null: no Dock icon is managed then.
    explicit WindowGroups(DockVisibility* dock, platform::UserDefaults& defaults);
    ~WindowGroups() override;
    WindowGroups(const WindowGroups&) = delete;
    WindowGroups& operator=(const WindowGroups&) = delete;

    // The group a URL names: exactly "pilvar://<id>", nothing after the id.
    static std::optional<std::string> groupForURL(const QString& url);

    // False for an id outside the table.
    bool registerView(const std::string& identifier, WindowFactory factory);

    // Refused URLs and groups without a view are logged and give false.
    bool openURL(const QString& url);
    bool open(const std::string& identifier);

    // The group's window once made, else null.
    QWidget* window(const std::string& identifier) const;

    // What the debug prompt editor edits.
    StringDefaultBinding chatDebugInstructions() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Group {
        WindowFactory factory;
        std::unique_ptr<QWidget> window;
        bool retained = false;
    };
    Group* groupOf(QObject* window);
    void setRetained(Group& group, bool retained);

    DockVisibility* dock_;
    platform::UserDefaults& defaults_;
    std::map<std::string, Group> groups_;
};

}  // namespace mnemix
