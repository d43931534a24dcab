#include "edgedb/SpaceActivations.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QUuid>
#include <algorithm>
#include <map>

#include "sql/DatabasePool.h"
#include "sql/DateCodec.h"
#include "sql/Row.h"

namespace tavrinox {

std::vector<SpaceActivationTimes> groupSpaceActivations(std::vector<SpaceActivation> activations) {
    std::map<std::string, SpaceActivationTimes> groups;
    for (auto& activation : activations)
        groups[activation.persistentID].activations.push_back(std::move(activation));
    std::vector<SpaceActivationTimes> result;
    for (auto& [id, group] : groups) {
        std::stable_sort(group.activations.begin(), group.activations.end(),
                         [](const auto& a, const auto& b) { return a.startDate < b.startDate; });
        result.push_back(std::move(group));
    }
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        return a.activations.back().startDate > b.activations.back().startDate;
    });
    return result;
}

namespace {

// A UUID column holds the 16 bytes or the text form; both read as the
// lower-case text form. Anything else fails the whole read.
std::optional<std::string> uuidColumn(const mnemix::sql::Row& row, std::string_view column) {
    const mnemix::sql::DatabaseValue& value = row[column];
    if (value.isNull()) return std::nullopt;
    QUuid uuid;
    if (const auto* blob = value.asBlob(); blob && blob->size() == 16)
        uuid = QUuid::fromRfc4122(QByteArrayView(blob->data(), 16));
    else if (const auto* text = value.asText())
        uuid = QUuid::fromString(QLatin1StringView(text->data(), qsizetype(text->size())));
    if (uuid.isNull()) throw std::runtime_error("column " + std::string(column) + " holds no UUID");
    return uuid.toString(QUuid::WithoutBraces).toStdString();
}

SpaceActivation decodeActivation(const mnemix::sql::Row& row) {
    SpaceActivation activation;
    activation.id = row.get<std::int64_t>("id");
    const auto persistentID = uuidColumn(row, "persistentID");
    if (!persistentID) throw std::runtime_error("activation without a space");
    activation.persistentID = *persistentID;
    activation.displayID = row.get<std::string>("displayID").value_or("");
    activation.appLaunchID = uuidColumn(row, "appLaunchID");
    activation.startDate = row.require<mnemix::Date>("startDate");
    activation.endDate = row.get<mnemix::Date>("endDate");
    activation.name = row.get<std::string>("name");
    return activation;
}

std::vector<SpaceActivation> readAllActivations(mnemix::sql::Database& connection) {
    std::vector<SpaceActivation> read;
    for (const auto& row : mnemix::sql::Row::fetchAll(connection, spaceActivationsQuery))
        read.push_back(decodeActivation(row));
    return read;
}

}  // namespace

std::optional<SpaceActivation> fetchActiveSpaceActivation(mnemix::sql::Database& connection,
                                                          mnemix::Date at) {
    const std::string date = mnemix::sql::databaseDateString(at);
    const auto row = mnemix::sql::Row::fetchOne(connection, activeSpaceQuery, {date, date});
    if (!row) return std::nullopt;
    return decodeActivation(*row);
}

std::vector<SpaceActivationTimes> readSpaceActivationTimes(
    const std::shared_ptr<mnemix::sql::DatabasePool>& db) {
    if (!db) return {};
    try {
        return groupSpaceActivations(db->read(readAllActivations));
    } catch (const std::exception& error) {
        qWarning("desktop spaces not read: %s", error.what());
        return {};
    }
}

std::optional<SpaceActivation> fetchActiveSpace(const std::shared_ptr<mnemix::sql::DatabasePool>& db,
                                                mnemix::Date at) {
    if (!db) return std::nullopt;
    try {
        return db->read(
            [at](mnemix::sql::Database& connection) { return fetchActiveSpaceActivation(connection, at); });
    } catch (const std::exception& error) {
        qWarning("active desktop space not read: %s", error.what());
        return std::nullopt;
    }
}

std::optional<QString> activeSpaceText(const std::optional<SpaceActivation>& activation) {
    if (!activation) return std::nullopt;
    return QStringLiteral("Active: ") +
           (activation->name ? QString::fromStdString(*activation->name) : QStringLiteral("Untitled Space"));
}

}  // namespace tavrinox
