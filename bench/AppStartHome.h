#pragma once

#include <signal.h>
#include <time.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "BenchVerdict.h"

// The environment of the real app started in `home`, a home of its own,
// with the consent scripts/run.sh gives (the onboarding steps are done),
// and with `tourSeen` the tour too, so no window opens at start; none when
// the consent cannot be written. Keep `home`'s path short: the rendezvous
// socket under XDG_RUNTIME_DIR must fit a Unix socket address.
inline std::optional<QProcessEnvironment> appStartEnvironment(const QDir& home, bool tourSeen = false) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
    environment.insert("XDG_STATE_HOME", home.filePath("state"));
    environment.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    environment.remove("T52_BASE");
    QDir().mkpath(home.filePath("run"));
    QFile::setPermissions(home.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(home.filePath("config/Pilvar"));
    QFile defaults(home.filePath("config/Pilvar/ai.t52.meta.json"));
    if (!defaults.open(QIODevice::WriteOnly)) return std::nullopt;
    defaults.write(
        tourSeen ? R"({"isOnboardingAccessibilityDone": true, "isOnboardingScreenRecordingDone": true, )"
                   R"("isTourGuideSeen": true})"
                 : R"({"isOnboardingAccessibilityDone": true, "isOnboardingScreenRecordingDone": true})");
    return environment;
}

// The number given as `name N` on the command line, else `fallback`.
inline int numberOption(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

// The end of a run whose home could not be made: said, and a failure.
inline int homeNotMade() {
    std::fprintf(stderr, "the app's home could not be made\n");
    benchverdict::waitRanOut();
    return benchverdict::exitStatus();
}

// The newest frame time in the recordings under `data`, in seconds since
// 1970 (frames.pts: one little-endian int64 per frame at 600 a second).
inline double newestFrame(const QString& data) {
    double newest = 0;
    QDir tirnel(data + "/Tirnel");
    for (const QString& base : tirnel.entryList({"Pilvar-*"}, QDir::Dirs)) {
        QDir recordings(tirnel.filePath(base + "/Recordings"));
        for (const QString& folder : recordings.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile pts(recordings.filePath(folder + "/frames.pts"));
            if (!pts.open(QIODevice::ReadOnly) || pts.size() < 8) continue;
            pts.seek((pts.size() / 8 - 1) * 8);
            std::int64_t value = 0;
            if (pts.read(reinterpret_cast<char*>(&value), 8) == 8) newest = std::max(newest, value / 600.0);
        }
    }
    return newest;
}

inline double wallNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The recorder: the process of the same executable (the app's, or
// `program`) that the agent started with the recorder's service name; -1
// when there is none.
inline qint64 recorderPid(const QString& program = QStringLiteral(PILVAR_TAVRINOX)) {
    const QString executable = QFileInfo(program).canonicalFilePath();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || QFileInfo("/proc/" + entry + "/exe").canonicalFilePath() != executable) continue;
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(".ServiceName=")) return pid;
    }
    return -1;
}

// Starts the real app in `environment`, its output dropped; false when it
// could not be started.
inline bool startApp(QProcess& app, const QProcessEnvironment& environment) {
    app.setProcessEnvironment(environment);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    app.start(QStringLiteral(PILVAR_TAVRINOX), {});
    return app.waitForStarted();
}

// Quits the app through its quit path (SIGTERM) when it still runs; true
// when it then ended by itself with status 0. One that does not within a
// minute is killed.
inline bool quitApp(QProcess& app) {
    if (app.state() == QProcess::Running) ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    const bool quit =
        app.waitForFinished(60000) && app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
    if (!quit) {
        app.kill();
        app.waitForFinished();
    }
    return quit;
}
