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

CloudPasswordRules cloudPasswordRules(const std::string& password) {
    const QString text = QString::fromStdString(password);
    CloudPasswordRules rules;
    rules.length = graphemeCount(text) >= 8;
    bool upper = false, lower = false;
    static const QString symbols = QStringLiteral("!@#$%^&*()_+-=[]{}|;:,.<>?");
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        upper |= category == QChar::Letter_Uppercase || category == QChar::Letter_Titlecase;
        lower |= category == QChar::Letter_Lowercase;
        rules.digit |= category == QChar::Number_DecimalDigit;
        rules.symbol |= c < 0x80 && symbols.contains(QChar(char16_t(c)));
    }
    rules.letters = upper && lower;
    return rules;
}

std::optional<std::string> cloudPasswordProblem(const std::string& password) {
    const CloudPasswordRules rules = cloudPasswordRules(password);
    if (!rules.length) return "Password must be at least 8 characters";
    if (!rules.letters) return "Password must contain both uppercase and lowercase letters";
    if (!rules.digit) return "Password must contain at least one number";
    if (!rules.symbol) return "Password must contain at least one symbol";
    return std::nullopt;
}

std::optional<std::string> cloudPasswordProblem(const std::string& password,
                                                const std::string& confirmation) {
    if (auto problem = cloudPasswordProblem(password)) return problem;
    if (password != confirmation) return "Passwords do not match";
    return std::nullopt;
}

}  // namespace mnemix::cloud
