#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

#include "config/AppConfig.h"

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
    // Told, instead of a mail without a recipient, how to set the address;
    // `settingsFile` is where it goes.
    std::function<void(const QString& how)> tellNoAddress;
    QString settingsFile;

    static inline const QString subject = "Support request";
    QString body() const;
    // With no support address it opens nothing and says how to set one.
    void composeSupportRequest() const;
    QString noAddressText() const;
    // mailto:<to>?subject=…&body=… through the desktop's handler.
    static void openMailtoURL(const std::string& to, const QString& subject, const QString& body);
};

}  // namespace tavrinox
