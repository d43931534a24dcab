#include "db/UUIDColumn.h"

#include <QString>
#include <string>

namespace mnemix {

std::optional<QUuid> uuidFromValue(const sql::DatabaseValue& value) {
    if (const Data* blob = value.asBlob()) {
        if (blob->size() != 16) return std::nullopt;
        return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(blob->data()), 16));
    }
    if (const std::string* text = value.asText()) {
        QUuid uuid(QString::fromStdString(*text));
        if (!uuid.isNull()) return uuid;
    }
    return std::nullopt;
}

sql::DatabaseValue uuidValue(const std::optional<QUuid>& uuid) {
    if (!uuid) return {};
    const QByteArray bytes = uuid->toRfc4122();
    return sql::DatabaseValue::blob(Data(bytes.begin(), bytes.end()));
}

}  // namespace mnemix
