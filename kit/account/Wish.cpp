#include "account/Wish.h"

#include <QDateTime>
#include <cmath>

#include "account/BuildIdentity.h"
#include "account/User.h"

namespace mnemix {

std::int64_t runningBuildNumber() {
    return PILVAR_BUILD_NUMBER;
}

Wish::Wish(std::shared_ptr<User> sender, std::string text, Date createdAt, std::int64_t buildNumber)
    : sender(std::move(sender)), text(std::move(text)), createdAt(createdAt), buildNumber(buildNumber) {}

std::optional<Wish> Wish::make(const std::string& text) {
    // The session's user: the account signed in to the configured backend.
    const auto& account = backend::configuredBackend().account;
    const auto signedIn = account ? account->currentUser() : std::nullopt;
    if (!signedIn || !signedIn->email) return std::nullopt;
    return Wish(User::findBy(*signedIn->email, signedIn->uid), text, Date::now(), runningBuildNumber());
}

nlohmann::json Wish::record() const {
    const auto seconds = static_cast<qint64>(std::floor(createdAt.timeIntervalSince1970()));
    const QString created = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
    return {{"sender", sender ? sender->email : std::string()},
            {"wish", text},
            {"createdAt", created.toStdString()},
            {"build", buildNumber}};
}

Promise<Wish> Wish::save() const {
    const auto& database = backend::configuredBackend().database;
    if (!database)
        return Promise<Wish>::rejectedWith(backend::BackendError(backend::BackendError::Code::unreachable,
                                                                 "the database is not configured"));
    Promise<Wish> saved;
    database->push("wishList", record())
        .then(
            executors::main, [saved, wish = *this](const std::string&) { saved.fulfill(wish); },
            [saved](std::exception_ptr error) { saved.reject(error); });
    return saved;
}

}  // namespace mnemix
