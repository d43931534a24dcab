#include "config/ProcessIdentity.h"

#include <QCoreApplication>

#include "common/FFmpegLog.h"
#include "common/Log.h"
#include "config/AppConfig.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"

namespace tavrinox {

void setUpProcessIdentity(const char* role, platform::StandardStreams streams) {
    QCoreApplication::setApplicationName("Pilvar");
    QCoreApplication::setApplicationVersion(PILVAR_VERSION);
    platform::installLogHandler();
    platform::openLogFile(role, streams);
    mnemix::installFFmpegLogging();
    const std::string bundleIdentifier = AppConfig::bundleIdentifier();
    mnemix::OSLog::setTNsubsystem(bundleIdentifier);
    platform::UserDefaults::setStandardDomainName(bundleIdentifier);
}

}  // namespace tavrinox
