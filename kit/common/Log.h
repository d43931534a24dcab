#pragma once

#include <QLoggingCategory>
#include <string>

namespace mnemix {

// The log vocabulary shared by the kit and the app: Qt logging categories
// named "<subsystem>.<category>". Each category is made once, on first use,
// and lives for the rest of the process.
struct OSLog {
    // The subsystem of the app's own categories. Defaults to the bundle id
    // derived from the application's organization domain and name, or
    // "bundleIdentifierIsNil" when no domain is set. Assign it before the
    // first use of lifecycle(), focusData() or browserCommunication(): each
    // reads it once, when it is made.
    static std::string TNsubsystem();
    static void setTNsubsystem(std::string subsystem);

    static const QLoggingCategory& lifecycle();             // TNsubsystem.Lifecycle
    static const QLoggingCategory& focusData();             // TNsubsystem.FocusData
    static const QLoggingCategory& browserCommunication();  // TNsubsystem.BrowserHandler
    static const QLoggingCategory& recorder();              // MnemixKit.Recorder
    static const QLoggingCategory& nativeMessagingHosts();  // MnemixKit.NativeMessagingHosts
    static const QLoggingCategory& windowRecording();       // MnemixKit.windowRecording
};

// Writes one diagnostic line to standard output in one piece and flushes
// it, so lines of several threads do not mix and a reader sees each at once.
void printLine(const std::string& line);

// Posted when a new phone screenshot has been stored.
namespace NotificationName {
inline constexpr char newMobileScreenshot[] = "newMobileScreenshot";
}

}  // namespace mnemix
