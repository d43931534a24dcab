#pragma once

#include <tesseract/ltrresultiterator.h>

#include <QImage>
#include <string>

namespace mnemix {

// The text of the line or the symbol at `at` as Tesseract read it, with
// letters whose own ink on `canvas` (the dark-on-white picture Tesseract was
// given) shows another letter put right: a "g" whose descender is one
// straight stem under the right of its bowl is a "q" (and the reverse), and
// an "m" whose stems stand at unequal spacings is an "rn". Other text is
// Tesseract's own.
std::string checkedText(const tesseract::LTRResultIterator& at, tesseract::PageIteratorLevel level,
                        const QImage& canvas);

}  // namespace mnemix
