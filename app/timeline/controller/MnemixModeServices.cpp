#include "timeline/controller/MnemixModeServices.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tavrinox {

QByteArray PositionUpdateMessage::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("position"), static_cast<qint64>(position));
    object.insert(QStringLiteral("timestamp"), timestamp);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace tavrinox
