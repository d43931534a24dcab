#include "tour/intro/IntroChapters.h"

#include <QFile>
#include <QVariant>
#include <QXmlStreamReader>
#include <cmath>
#include <limits>

namespace tavrinox {

namespace {

// A property-list value: dictionaries and arrays as QVariantMap and
// QVariantList, integers as qlonglong, reals as double, strings as QString.
QVariant readValue(QXmlStreamReader& xml);

QVariant readChildren(QXmlStreamReader& xml, bool dictionary) {
    QVariantMap map;
    QVariantList list;
    QString key;
    while (xml.readNextStartElement()) {
        if (dictionary && xml.name() == QLatin1String("key")) {
            key = xml.readElementText();
            continue;
        }
        const QVariant value = readValue(xml);
        if (dictionary)
            map.insert(key, value);
        else
            list.append(value);
    }
    return dictionary ? QVariant(map) : QVariant(list);
}

QVariant readValue(QXmlStreamReader& xml) {
    const auto name = xml.name();
    if (name == QLatin1String("dict")) return readChildren(xml, true);
    if (name == QLatin1String("array")) return readChildren(xml, false);
    if (name == QLatin1String("string")) return xml.readElementText();
    if (name == QLatin1String("integer")) {
        bool ok = false;
        const qlonglong value = xml.readElementText().trimmed().toLongLong(&ok);
        return ok ? QVariant(value) : QVariant();
    }
    if (name == QLatin1String("real")) return xml.readElementText().trimmed().toDouble();
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        const bool value = name == QLatin1String("true");
        xml.skipCurrentElement();
        return value;
    }
    xml.skipCurrentElement();
    return {};
}

bool isInteger(const QVariant& value) {
    return value.typeId() == QMetaType::LongLong;
}

}  // namespace

std::optional<IntroDescription> readIntroDescription(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist") || !xml.readNextStartElement())
        return std::nullopt;
    const QVariant root = readValue(xml);
    if (xml.hasError() || root.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = root.toMap();
    const QVariant id = map.value("id"), duration = map.value("duration"), chapters = map.value("chapters");
    if (id.typeId() != QMetaType::QString || !isInteger(duration) ||
        chapters.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    IntroDescription description;
    description.videoId = id.toString();
    description.duration = int(duration.toLongLong());
    for (const QVariant& entry : chapters.toList()) {
        const QVariantMap chapter = entry.toMap();
        const QVariant title = chapter.value("title"), offset = chapter.value("offset");
        if (title.typeId() != QMetaType::QString || !isInteger(offset)) continue;
        description.chapters.push_back(
            {int(description.chapters.size()) + 1, int(offset.toLongLong()), 0, title.toString()});
    }
    auto& list = description.chapters;
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i].duration = (i + 1 < list.size() ? list[i + 1].offset : description.duration) - list[i].offset;
    return description;
}

QString chapterTimeText(int seconds) {
    return QString::asprintf("%02d:%02d", seconds / 60, seconds % 60);
}

std::optional<std::size_t> chapterAt(const std::vector<IntroChapter>& chapters, double offset) {
    if (!std::isfinite(offset) || offset >= 9.2e18 || offset <= -9.2e18) return std::nullopt;
    const auto whole = static_cast<long long>(offset);
    for (std::size_t i = chapters.size(); i-- > 0;)
        if (chapters[i].offset <= whole) return i;
    return std::nullopt;
}

}  // namespace tavrinox
