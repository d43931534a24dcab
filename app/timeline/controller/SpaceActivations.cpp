#include "timeline/controller/SpaceActivations.h"

#include <QLoggingCategory>
#include <algorithm>
#include <map>

#include "sql/DatabasePool.h"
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

std::vector<SpaceActivation> readAllActivations(mnemix::sql::Database& connection) {
    std::vector<SpaceActivation> read;
    for (const auto& row : mnemix::sql::Row::fetchAll(connection, spaceActivationsQuery)) {
        SpaceActivation activation;
        activation.id = row.get<std::int64_t>("id");
        activation.persistentID = row.require<std::string>("persistentID");
        activation.displayID = row.get<std::string>("displayID").value_or("");
        activation.appLaunchID = row.get<std::string>("appLaunchID");
        activation.startDate = row.require<mnemix::Date>("startDate");
        activation.endDate = row.get<mnemix::Date>("endDate");
        activation.name = row.get<std::string>("name");
        read.push_back(std::move(activation));
    }
    return read;
}

std::optional<SpaceActivation> activeSpaceActivation(const std::vector<SpaceActivation>& activations,
                                                     mnemix::Date at) {
    std::optional<SpaceActivation> active;
    for (const auto& activation : activations) {
        const bool contains = activation.startDate <= at && (!activation.endDate || at < *activation.endDate);
        if (contains && (!active || active->startDate < activation.startDate)) active = activation;
    }
    return active;
}

}  // namespace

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
        return activeSpaceActivation(db->read(readAllActivations), at);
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
