#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <vector>

namespace tavrinox {

// The detectors behind the tagging selection's boxes. Each works on a
// screen image (pixels, rows from the top) and gives boxes in points of a
// screen of `screen` points, origin lower left, y up. A detector that fails
// writes its line to standard output and gives no boxes. Any thread; they
// share nothing.

// The text lines of Tesseract's layout analysis (no recognition).
std::vector<QRectF> detectTextBoxes(const QImage& image, QSizeF screen);

// Axis-aligned rectangles, outlined or filled, that stand out from the
// background: each side at least 80 % drawn, aspect ratio 0.05 to 1.
std::vector<QRectF> detectRectangles(const QImage& image, QSizeF screen);

// A grey, hard-contrast quarter-size copy, inverted first when the screen is
// dark on average; null for a null image.
QImage prepareForContentFinding(const QImage& image);

// The bounding boxes of the dark regions of the prepared copy, unfiltered.
std::vector<QRectF> findContentBoxes(const QImage& image, double screenWidth);

}  // namespace tavrinox
