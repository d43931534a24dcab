#pragma once

#include <QString>

namespace tavrinox {

// The short second line of a visited place: the most informative of
// city/area/country combinations whose parts together (separators not
// counted, lengths in user-perceived characters) stay strictly under
// `maxLength`; the empty string when none does. Parts are joined with ", ";
// an empty part is left out with its separator. The location panels'
// controller (MnemixLocationController) answers its districtLine with this.
QString districtLine(const QString& area, const QString& city, const QString& country,
                     const QString& countryCode, int maxLength);

// User-perceived characters (grapheme clusters) of `text`.
int graphemeCount(const QString& text);

}  // namespace tavrinox
