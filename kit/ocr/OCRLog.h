#pragma once

#include <QLoggingCategory>
#include <string>

namespace mnemix {

// Subsystem "OCR", category "OCR".
const QLoggingCategory& ocrLog();

// "OCR error: <description>" at error level.
void logOCRError(const std::string& description);

}  // namespace mnemix
