#include "common/Log.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <mutex>
#include <optional>

#include "communicator/CommunicatorLog.h"

namespace mnemix {
namespace {

// Qt keeps only the pointer to a category's name, so the name is stored next
// to the category and outlives it. Categories are never destroyed: threads
// and callbacks still log while the process exits.
struct NamedCategory {
    explicit NamedCategory(std::string n) : name(std::move(n)), category(name.c_str()) {}
    const std::string name;
    const QLoggingCategory category;
};

struct Subsystem {
    std::mutex mutex;
    std::optional<std::string> value;
};

Subsystem& subsystem() {
    static Subsystem s;
    return s;
}

// "t52.ai" with the application "meta" gives "ai.t52.meta".
std::string defaultBundleIdentifier() {
    const QString domain = QCoreApplication::organizationDomain();
    if (domain.isEmpty()) return "bundleIdentifierIsNil";
    QStringList parts = domain.split(u'.', Qt::SkipEmptyParts);
    std::reverse(parts.begin(), parts.end());
    const QString name = QCoreApplication::applicationName();
    if (!name.isEmpty()) parts.append(name);
    return parts.join(u'.').toStdString();
}

std::string appCategory(const char* category) {
    return OSLog::TNsubsystem() + "." + category;
}

}  // namespace

std::string OSLog::TNsubsystem() {
    auto& s = subsystem();
    std::lock_guard lock(s.mutex);
    if (!s.value) s.value = defaultBundleIdentifier();
    return *s.value;
}

void OSLog::setTNsubsystem(std::string value) {
    auto& s = subsystem();
    std::lock_guard lock(s.mutex);
    s.value = std::move(value);
}

const QLoggingCategory& OSLog::lifecycle() {
    static const NamedCategory& c = *new NamedCategory(appCategory("Lifecycle"));
    return c.category;
}

const QLoggingCategory& OSLog::focusData() {
    static const NamedCategory& c = *new NamedCategory(appCategory("FocusData"));
    return c.category;
}

const QLoggingCategory& OSLog::browserCommunication() {
    static const NamedCategory& c = *new NamedCategory(appCategory("BrowserHandler"));
    return c.category;
}

const QLoggingCategory& OSLog::recorder() {
    static const QLoggingCategory& c = *new QLoggingCategory("MnemixKit.Recorder");
    return c;
}

const QLoggingCategory& OSLog::nativeMessagingHosts() {
    static const QLoggingCategory& c = *new QLoggingCategory("MnemixKit.NativeMessagingHosts");
    return c;
}

const QLoggingCategory& OSLog::windowRecording() {
    static const QLoggingCategory& c = *new QLoggingCategory("MnemixKit.windowRecording");
    return c;
}

void printLine(const std::string& line) {
    ostrivan::printLine(line);
}

}  // namespace mnemix
