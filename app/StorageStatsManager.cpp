#include "StorageStatsManager.h"

#include <QLoggingCategory>
#include <QProcess>
#include <charconv>

#include "common/MainThread.h"
#include "settings/AppConfig.h"

namespace tavrinox {

StorageStatsManager& StorageStatsManager::shared() {
    static StorageStatsManager manager;
    return manager;
}

void StorageStatsManager::updateLocal(std::optional<std::uint64_t> spaceUsed, std::uint64_t spaceFree,
                                      std::uint64_t spaceTotal, mnemix::LocalStorageManager::Status status) {
    if (!mnemix::assertMainThread()) return;
    localSpaceUsed_ = spaceUsed;
    localSpaceFree_ = spaceFree;
    localSpaceTotal_ = spaceTotal;
    localStatus_ = status;
    localLastUpdated_ = mnemix::Date::now();
    localState_ = State::idle;
    emit changed();
}

void StorageStatsManager::updateDataFolderSize() {
    std::filesystem::path folder;
    try {
        folder = AppConfig::shared().baseURL();
    } catch (const AppConfigError&) {
        return;
    }
    updateDataFolderSize(folder);
}

void StorageStatsManager::updateDataFolderSize(const std::filesystem::path& folder) {
    if (dataFolderState_ == State::loading) return;
    dataFolderState_ = State::loading;
    emit changed();
    // The walk of a large folder takes long: a child process does it, and
    // its answer comes back through the event loop.
    auto* du = new QProcess(this);
    connect(du, &QProcess::finished, this, [this, du](int code, QProcess::ExitStatus status) {
        du->deleteLater();
        dataFolderState_ = State::idle;
        // "<kilobytes>\t<path>"
        const QByteArray out = du->readAllStandardOutput();
        std::uint64_t kilobytes = 0;
        const auto end = out.indexOf('\t');
        const auto [ptr, error] =
            std::from_chars(out.constData(), out.constData() + std::max<qsizetype>(end, 0), kilobytes);
        if (status == QProcess::NormalExit && code == 0 && end > 0 && error == std::errc() &&
            ptr == out.constData() + end) {
            dataFolderSize_ = kilobytes * 1024;
            dataFolderLastUpdated_ = mnemix::Date::now();
        }
        emit changed();
    });
    connect(du, &QProcess::errorOccurred, this, [this, du](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        du->deleteLater();
        dataFolderState_ = State::idle;
        emit changed();
    });
    du->start(QStringLiteral("/usr/bin/du"),
              {QStringLiteral("-k"), QStringLiteral("-s"), QString::fromStdString(folder.string())});
}

}  // namespace tavrinox
