#include "edgedb/EdgeQLValues.h"

#include <QDateTime>
#include <QTimeZone>
#include <cmath>

namespace tavrinox::edgedb {

std::optional<std::string> edgeQLType(const PropertyValue& value) {
    return std::visit([](const auto& v) -> std::optional<std::string> { return edgeQLType(v); }, value);
}

std::string assignmentList(const PropertyMap& properties) {
    std::string list;
    for (const auto& [name, value] : properties) {
        const auto type = edgeQLType(value);
        if (!type) continue;
        if (!list.empty()) list += ", ";
        list += name + " := <" + *type + ">$" + name;
    }
    return list;
}

nlohmann::json jsonValue(const mnemix::Date& date) {
    const auto ms = static_cast<qint64>(std::llround(date.timeIntervalSince1970() * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'"))
        .toStdString();
}

nlohmann::json jsonValue(const PropertyValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return nullptr;
            else if constexpr (std::is_same_v<T, QUuid>)
                return v.toString(QUuid::WithoutBraces).toLower().toStdString();
            else if constexpr (std::is_same_v<T, QByteArray>)
                return v.toBase64().toStdString();
            else if constexpr (std::is_same_v<T, mnemix::Date>)
                return jsonValue(v);
            else
                return v;
        },
        value);
}

nlohmann::json variablesOf(const PropertyMap& properties) {
    nlohmann::json variables = nlohmann::json::object();
    for (const auto& [name, value] : properties) variables[name] = jsonValue(value);
    return variables;
}

}  // namespace tavrinox::edgedb
