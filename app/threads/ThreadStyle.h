#pragma once

#include <QColor>
#include <QFont>

class QLabel;

namespace tavrinox::threadstyle {

// The rows of the tag panel and of the suggestions.
inline const QColor rowBackground{56, 55, 63};
inline const QColor highlightedRowBackground{89, 87, 92};
inline const QColor rowBorder{98, 97, 103};
// The panels' dark ground and the toolbar's ink.
inline const QColor panelBackground{38, 38, 48};
inline const QColor toolbarInk{59, 54, 63};

// The label's text colour.
void setTextColour(QLabel* label, const QColor& colour);
// White text in `font`.
void setWhiteText(QLabel* label, const QFont& font);

}  // namespace tavrinox::threadstyle
