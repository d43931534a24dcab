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

    // How long a server may take to answer a notification.
    static constexpr int defaultAnswerLimitMs = 25000;

    explicit DesktopNotifications(QObject* parent = nullptr, int answerLimitMs = defaultAnswerLimitMs);
    ~DesktopNotifications() override;

    // Whether a notification server owns its name on the session bus now.
    static bool isServerPresent();

    // The server's id of a shown notification, or why it was not shown.
    using Answer = std::function<void(std::optional<std::uint32_t> id, const std::string& error)>;

    // Shows a notification, replacing the one with `replacesId` when not 0.
    // Never waits: `answer` runs later on this object's thread with the
    // server's id, or the error (no bus, a refusal, no answer in time).
    void notify(std::uint32_t replacesId, const std::string& summary, const std::string& body,
                const std::vector<Action>& actions, Answer answer, const QVariantMap& hints = {});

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
    int answerLimitMs_;
};

}  // namespace platform
