#include "edgedb/CallEDB.h"

#include "common/MainThread.h"
#include "edgedb/EdgeDBPromises.h"

using nlohmann::json;

namespace tavrinox::edgedb {

namespace {

template <class T>
PropertyValue optionalValue(const std::optional<T>& value) {
    if (!value) return std::monostate{};
    return *value;
}

}  // namespace

CallEDB CallEDB::from(const mnemix::Call& call) {
    CallEDB record;
    record.callID = call.id;
    record.appName = call.appName;
    record.startDate = call.startDate;
    record.endDate = call.endDate;
    return record;
}

PropertyMap CallEDB::propertyMap() const {
    return {{"id", optionalValue(id)},
            {"callID", callID},
            {"appName", appName},
            {"startDate", startDate},
            {"endDate", optionalValue(endDate)},
            {"summary", optionalValue(summary)}};
}

EdgeQLStatement callUpsertStatement(const mnemix::Call& call) {
    const CallEDB record = CallEDB::from(call);
    json variables = variablesOf(record.propertyMap());
    std::string people;
    const auto names = call.participants.value_or(std::vector<std::string>{});
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string parameter = "participant" + std::to_string(i);
        variables[parameter] = names[i];
        if (!people.empty()) people += ", ";
        people +=
            "(insert Person {name := <str>$" + parameter + "} unless conflict on .name else (select Person))";
    }
    const std::string participants = names.empty() ? "<Person>{}" : "{" + people + "}";
    const std::string assignments =
        assignmentList(record.propertyMap()) + ", participants := " + participants;
    return {"insert Call { " + assignments + " } unless conflict on .callID else (update Call set { " +
                assignments + " })",
            variables};
}

mnemix::Promise<Done> upsertCall(EdgeDB& db, const mnemix::Call& call) {
    const auto statement = callUpsertStatement(call);
    return mapped<Done>(db.fetchIDs(statement.text, statement.variables), [](const std::vector<QUuid>& ids) {
        const std::string id =
            ids.empty() ? std::string("(NIL ID)") : ids.front().toString(QUuid::WithoutBraces).toStdString();
        qCCritical(mnemix::cmLog(), "Did insert Call to EdgeDB. ID: %s", id.c_str());
        return Done{};
    });
}

void upsertCallAndWait(const mnemix::Call& call) {
    mnemix::Promise<Done> stored;
    mnemix::runOnMain([stored, call] {
        whenSettled(upsertCall(EdgeDB::shared(), call), [stored](std::exception_ptr error) {
            if (error) {
                stored.reject(error);
            } else {
                stored.fulfill({});
            }
        });
    });
    if (!stored.waitFor(std::chrono::minutes(1))) throw std::runtime_error("EdgeDB did not answer in time");
    stored.get();
}

}  // namespace tavrinox::edgedb
