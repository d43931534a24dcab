#include "extensions/windows/CallSharing.h"

#include <QApplication>
#include <QClipboard>

#include "account/backend/Backend.h"
#include "platform/CrashReporting.h"

namespace tavrinox::extensions {

void shareCallCopyingLink(const mnemix::Call& call, const CallSharer& share,
                          const std::function<void(const QString& text, double seconds)>& showStatus) {
    const auto failed = [showStatus](const std::string& error) {
        const std::string message = "Call.shareUrl() error: " + error;
        qWarning("%s", message.c_str());
        // Without a cloud account the status says so; that is no failure to report.
        if (error == mnemix::backend::cloudAccountNeededText) {
            if (showStatus) showStatus(QString::fromStdString(error), 5);
            return;
        }
        if (auto reporter = platform::CrashReporter::shared())
            reporter->event(platform::CrashEventLevel::error, message);
        if (showStatus) showStatus(QStringLiteral("Call share failed"), 5);
    };
    if (!share) return failed("sharing calls is not available");
    share(call, [showStatus, failed](std::optional<QUrl> link, std::string error) {
        // No link and no error: the user chose not to share.
        if (!link) {
            if (!error.empty()) failed(error);
            return;
        }
        QApplication::clipboard()->setText(link->toString(QUrl::FullyEncoded));
        if (showStatus) showStatus(QStringLiteral("Link Copied!"), 5);
    });
}

}  // namespace tavrinox::extensions
