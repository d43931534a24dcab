#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HangGuard.h"
#include "OtherUser.h"
#include "config/AppConfig.h"
#include "platform/CrashReporting.h"
#include "platform/UserDefaults.h"

namespace settingstest {

// A configuration over `defaults` with `home` as its home folder, as a
// window test's own.
inline std::unique_ptr<tavrinox::AppConfig> windowTestConfig(platform::UserDefaults& defaults,
                                                             const QString& home) {
    tavrinox::AppConfigEnvironment env;
    env.defaults = &defaults;
    env.processEnvironment = std::map<std::string, std::string>{{"HOME", home.toStdString()}};
    env.sendStoragePrefs = [](auto, auto, auto) {};
    return std::make_unique<tavrinox::AppConfig>(env);
}

// Collects the crash events of this process while it is installed.
class CapturedCrashEvents : public platform::CrashReporter {
public:
    struct Event {
        platform::CrashEventLevel level;
        std::string message;
    };
    static std::shared_ptr<CapturedCrashEvents> install() {
        auto events = std::make_shared<CapturedCrashEvents>();
        events->previous_ = platform::CrashReporter::setShared(events);
        return events;
    }
    void uninstall() { platform::CrashReporter::setShared(previous_); }
    void event(platform::CrashEventLevel level, const std::string& message) override {
        std::lock_guard lock(mutex_);
        events_.push_back({level, message});
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.level == platform::CrashEventLevel::error) out.push_back(e.message);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::shared_ptr<platform::CrashReporter> previous_;
};

inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct ChildResult {
    bool passed = false;
    std::string output;
};

// Runs one disabled test of this program in a fresh process with `extra`
// in its environment; as the user nobody when `asOtherUser`.
inline ChildResult runChild(const std::string& test, const std::map<std::string, std::string>& extra,
                            bool asOtherUser = false) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [key, value] : extra)
        environment.insert(QString::fromStdString(key), QString::fromStdString(value));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{"--gtest_also_run_disabled_tests",
                          QString::fromStdString("--gtest_filter=" + test)};
    if (asOtherUser) {
        // runuser keeps the environment it is given but for the user's own
        // names; env hands on the rest unchanged.
        QStringList pass{"--", "/usr/bin/env"};
        for (const auto& [key, value] : extra) pass << QString::fromStdString(key + "=" + value);
        child.setWorkingDirectory("/");
        child.start("/usr/sbin/runuser", QStringList{"-u", "nobody"} + pass +
                                             QStringList{QCoreApplication::applicationFilePath()} +
                                             arguments);
    } else {
        child.start(QCoreApplication::applicationFilePath(), arguments);
    }
    ChildResult result;
    const bool finished = child.waitForFinished(120000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    result.output = child.readAll().toStdString();
    result.passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                    result.output.find("[  PASSED  ] 1 test") != std::string::npos;
    return result;
}

// nobody can run this program: runuser is there, we are root and every
// folder above the program lets others in.
inline bool otherUserCanRunThisProgram() {
    if (!testsupport::canRunAsOtherUser()) return false;
    QProcess probe;
    probe.start("/usr/sbin/runuser",
                {"-u", "nobody", "--", "/usr/bin/test", "-x", QCoreApplication::applicationFilePath()});
    return probe.waitForFinished(testsupport::hangGuardMs) && probe.exitCode() == 0;
}

// The titles of the capture filter's shown entries, top to bottom.
inline QStringList filterEntries(QWidget* view) {
    QStringList titles;
    for (auto* label : view->findChildren<QLabel*>(QStringLiteral("whitelistEntryTitle")))
        if (label->isVisibleTo(view)) titles << label->text();
    return titles;
}

// The text between "<<<name" and "name>>>" in a child's output.
inline std::string section(const std::string& output, const std::string& name) {
    const std::string open = "<<<" + name + "\n", close = "\n" + name + ">>>";
    const auto begin = output.find(open);
    if (begin == std::string::npos) return {};
    const auto end = output.find(close, begin + open.size());
    if (end == std::string::npos) return {};
    return output.substr(begin + open.size(), end - begin - open.size());
}

}  // namespace settingstest
