#include "platform/KeychainItem.h"

// Qt's "signals" keyword (from files sharing this unit) breaks glib's headers.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace platform {

namespace {

const SecretSchema* schema() {
    // The name is not matched, so items other tools made with the same
    // attributes are the same item.
    static const SecretSchema itemSchema = {"org.freedesktop.Secret.Generic",
                                            SECRET_SCHEMA_DONT_MATCH_NAME,
                                            {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                            0,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr};
    return &itemSchema;
}

std::string takeMessage(GError* error) {
    std::string text = error && error->message ? error->message : "the Secret Service failed";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

KeychainItemRead readKeychainItem(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                               "account", account.c_str(), nullptr);
    KeychainItemRead out;
    if (error) {
        out.error = takeMessage(error);
    } else if (value) {
        out.value = std::string(value);
    }
    if (value) secret_password_free(value);
    return out;
}

std::string writeKeychainItem(const std::string& service, const std::string& account,
                              const std::string& value) {
    GError* error = nullptr;
    const std::string label = service + " (" + account + ")";
    const gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                   &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (error || !stored) return takeMessage(error);
    return {};
}

}  // namespace platform
