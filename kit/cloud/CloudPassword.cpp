#include "cloud/CloudPassword.h"

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>

namespace mnemix::cloud {

namespace {

int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

}  // namespace

std::optional<std::string> cloudPasswordProblem(const std::string& password) {
    const QString text = QString::fromStdString(password);
    if (graphemeCount(text) < 8) return "Password must be at least 8 characters";
    bool upper = false, lower = false, digit = false, symbol = false;
    static const QString symbols = QStringLiteral("!@#$%^&*()_+-=[]{}|;:,.<>?");
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        upper |= category == QChar::Letter_Uppercase || category == QChar::Letter_Titlecase;
        lower |= category == QChar::Letter_Lowercase;
        digit |= category == QChar::Number_DecimalDigit;
        symbol |= c < 0x80 && symbols.contains(QChar(char16_t(c)));
    }
    if (!upper || !lower) return "Password must contain both uppercase and lowercase letters";
    if (!digit) return "Password must contain at least one number";
    if (!symbol) return "Password must contain at least one symbol";
    return std::nullopt;
}

}  // namespace mnemix::cloud
