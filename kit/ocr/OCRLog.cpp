#include "ocr/OCRLog.h"

namespace mnemix {

const QLoggingCategory& ocrLog() {
    static const QLoggingCategory c("OCR.OCR");
    return c;
}

void logOCRError(const std::string& description) {
    qCCritical(ocrLog(), "OCR error: %s", description.c_str());
}

}  // namespace mnemix
