#include "browser/BrowserText.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <vector>

namespace mnemix::browser {

namespace {

QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The text's characters after composing it, so that "é" written as e plus
// an accent equals the single letter.
std::vector<QString> comparableCharacters(std::string_view text) {
    const QString composed = qstring(text).normalized(QString::NormalizationForm_C);
    std::vector<QString> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, composed);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start) out.push_back(composed.mid(start, end - start));
        start = end;
    }
    return out;
}

}  // namespace

std::string lowercased(std::string_view text) {
    // QString applies the unconditional special casings too.
    return qstring(text).toLower().toStdString();
}

bool hasCharacterPrefix(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) return true;
    const auto characters = comparableCharacters(text);
    const auto wanted = comparableCharacters(prefix);
    if (wanted.size() > characters.size()) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (characters[i] != wanted[i]) return false;
    return true;
}

}  // namespace mnemix::browser
