#include "monitor/WindowMonitor/AXAccess.h"

#include <QLoggingCategory>
#include <cstdio>

namespace mnemix {

Q_LOGGING_CATEGORY(axAccessLog, "MnemixKit.AX")

std::uint32_t cgWindowId(const AXUIElement& element) {
    std::uint32_t number = 0;
    const AXErrorCode rc = element.windowNumber(number);
    if (rc == AXErrorCode::success) return number;
    QString role = QStringLiteral("<unknown>");
    try {
        if (auto r = getAttribute<QString>(element, platform::ax::attr::role)) role = *r;
    } catch (const std::exception&) {
    }
    const AXError error(rc);
    const QString text = QStringLiteral("_AXUIElementGetWindow failed !cgWindowId() self:'") +
                         element.printed() + QStringLiteral("' role:'") + role + QStringLiteral("' error:'") +
                         error.text() + QStringLiteral("'");
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
    qCCritical(axAccessLog).noquote() << text;
    throw error;
}

QString axSummary(const AXUIElement& element) {
    namespace attr = platform::ax::attr;
    static const QString names[] = {attr::role,        attr::subrole, attr::roleDescription, attr::title,
                                    attr::description, attr::help,    attr::identifier};
    QStringList parts;
    for (const QString& name : names) {
        try {
            if (auto v = getAttribute<QString>(element, name, true); v && !v->isEmpty())
                parts << name + QLatin1Char('=') + *v;
        } catch (const std::exception&) {
        }
    }
    return parts.join(QStringLiteral(", "));
}

void dumpTree(const AXUIElement& element, int depth, QString& into) {
    into += QStringLiteral("  ").repeated(depth) + QLatin1Char(' ') + axSummary(element) + QLatin1Char('\n');
    std::optional<std::vector<AXUIElement>> children;
    try {
        children = getAttribute<std::vector<AXUIElement>>(element, platform::ax::attr::children);
    } catch (const std::exception&) {
        return;  // an unreadable branch ends here
    }
    if (!children) return;
    for (const auto& child : *children) dumpTree(child, depth + 1, into);
}

}  // namespace mnemix
