#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The desktop's notification server (org.freedesktop.Notifications on the
// session bus): sends notifications and reports the user's answers. Create
// and use it on the main thread.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static inline const QString appName = "Pilvar";

    // One button: the id comes back in ActionInvoked, the title is shown.
    struct Action {
        std::string identifier;
        std::string title;
    };

    explicit DesktopNotifications(QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Whether a notification server owns its name on the session bus now.
    static bool isServerPresent();

    // Shows a notification, replacing the one with `replacesId` when not 0.
    // Returns the server's id, none when there is no server or it refused.
    std::optional<std::uint32_t> notify(std::uint32_t replacesId, const std::string& summary,
                                        const std::string& body, const std::vector<Action>& actions,
                                        const QVariantMap& hints = {});

    // Takes the notification `id` off the screen.
    void close(std::uint32_t id);

    // The user chose `actionKey` ("default" for the notification itself).
    std::function<void(std::uint32_t id, const std::string& actionKey)> actionInvoked;
    // The server removed the notification; `reason` as the server gives it.
    std::function<void(std::uint32_t id, std::uint32_t reason)> notificationClosed;

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    bool connected_ = false;
};

}  // namespace platform
