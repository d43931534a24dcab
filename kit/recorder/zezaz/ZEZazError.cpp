#include "recorder/zezaz/ZEZazError.h"

#include <QCborMap>

namespace mnemix::zezaz {
namespace {

Q_LOGGING_CATEGORY(zezazCategory, "ZEZaz.ZEZaz", QtInfoMsg)

const QString kDomain = QStringLiteral("domain");
const QString kCode = QStringLiteral("code");
const QString kDescription = QStringLiteral("description");

const char* errorCaseName(XPC3ConnectionError error) {
    switch (error) {
        case XPC3ConnectionError::remoteNil:
            return "remoteNil";
        case XPC3ConnectionError::invalidated:
            return "invalidated";
        case XPC3ConnectionError::interrupted:
            return "interrupted";
    }
    return "?";
}

}  // namespace

const QLoggingCategory& zezazLog() {
    return zezazCategory();
}

ZEZazError::ZEZazError(std::string domain, std::int64_t code, const std::string& description)
    : std::runtime_error(description), domain(std::move(domain)), code(code) {}

ZEZazError::ZEZazError(RendezvousHandlerError error)
    : ZEZazError("RendezvousHandlerError", static_cast<std::int64_t>(error),
                 "RendezvousHandlerError.noEndpint") {}

ZEZazError::ZEZazError(XPC3ConnectionError error)
    : ZEZazError("XPC3ConnectionError", static_cast<std::int64_t>(error),
                 std::string("XPC3ConnectionError.") + errorCaseName(error)) {}

ZEZazError ZEZazError::generic() {
    return ZEZazError("GenericError", 0, "GenericError");
}

ZEZazError ZEZazError::wrapStrong() {
    return ZEZazError("WrapStrongError", 0, "WrapStrongError");
}

ZEZazError ZEZazError::link(const std::string& text) {
    return ZEZazError("Connection", 0, text);
}

ZEZazError ZEZazError::failedToConnect(const std::string& serviceName) {
    return ZEZazError("RendezvousAgent", 0, "failed to connect to " + serviceName);
}

bool ZEZazError::operator==(RendezvousHandlerError error) const {
    return domain == "RendezvousHandlerError" && code == static_cast<std::int64_t>(error);
}

bool ZEZazError::operator==(XPC3ConnectionError error) const {
    return domain == "XPC3ConnectionError" && code == static_cast<std::int64_t>(error);
}

QCborValue ZEZazError::encoded() const {
    QCborMap map;
    map.insert(kDomain, QString::fromStdString(domain));
    map.insert(kCode, static_cast<qint64>(code));
    map.insert(kDescription, QString::fromStdString(what()));
    return map;
}

std::optional<ZEZazError> ZEZazError::decoded(const QCborValue& value) {
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    const QCborValue domain = map.value(kDomain);
    const QCborValue code = map.value(kCode);
    const QCborValue description = map.value(kDescription);
    if (!domain.isString() || !code.isInteger() || !description.isString()) return std::nullopt;
    return ZEZazError(domain.toString().toStdString(), code.toInteger(),
                      description.toString().toStdString());
}

}  // namespace mnemix::zezaz
