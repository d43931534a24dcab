#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

#include "settings/AppConfig.h"

namespace tavrinox {

// A pre-filled support request in the user's mail program.
struct SupportMailer {
    std::string supportEmail;
    // The signed-in user's uid; none = signed out.
    std::function<std::optional<std::string>()> userId;
    std::function<QString()> buildDescription;
    InfoDictionary info = AppConfig::infoDictionary();
    // The desktop's composer; when it is not on PATH, a mailto address.
    QString xdgEmail = "xdg-email";

    static inline const QString subject = "Support request";
    QString body() const;
    void composeSupportRequest() const;
    // mailto:<to>?subject=…&body=… through the desktop's handler.
    static void openMailtoURL(const std::string& to, const QString& subject, const QString& body);
};

}  // namespace tavrinox
