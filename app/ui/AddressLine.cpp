#include "ui/AddressLine.h"

#include <QStringList>
#include <QTextBoundaryFinder>
#include <initializer_list>

namespace tavrinox {

int graphemeCount(const QString& text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

namespace {

// The parts joined when together they fit; null otherwise.
QString fitting(std::initializer_list<QString> parts, int maxLength) {
    int length = 0;
    QStringList shown;
    for (const QString& part : parts) {
        length += graphemeCount(part);
        if (!part.isEmpty()) shown << part;
    }
    if (length >= maxLength) return QString();
    return shown.join(QStringLiteral(", "));
}

}  // namespace

QString districtLine(const QString& area, const QString& city, const QString& country,
                     const QString& countryCode, int maxLength) {
    QString line;
    auto tryParts = [&](std::initializer_list<QString> parts) {
        if (line.isNull()) line = fitting(parts, maxLength);
        return !line.isNull();
    };
    if (!area.isEmpty() && area == city) {
        if (tryParts({city, country}) || tryParts({city, countryCode})) return line;
    }
    if (!area.isEmpty()) {
        if (tryParts({city, area, country}) || tryParts({city, area, countryCode})) return line;
    }
    if (tryParts({city, country}) || tryParts({city, countryCode})) return line;
    return QStringLiteral("");
}

}  // namespace tavrinox
