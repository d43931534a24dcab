#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// ICU, libc and Qt read the time zone and locale once per process, so a test
// that needs another zone runs as one disabled test in a fresh copy of this
// program under TZ and LC_ALL.
inline ::testing::AssertionResult runInChild(const std::string& test, const std::string& tz,
                                             const std::string& locale) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZ", QString::fromStdString(tz));
    env.insert("LC_ALL", QString::fromStdString(locale));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", QString::fromStdString("--gtest_filter=" + test)});
    const bool finished = child.waitForFinished(120000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    const std::string out = child.readAll().toStdString();
    if (!finished || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 ||
        out.find("[  PASSED  ] 1 test") == std::string::npos)
        return ::testing::AssertionFailure() << test << " under TZ=" << tz << " LC_ALL=" << locale << ":\n"
                                             << out;
    return ::testing::AssertionSuccess();
}

}  // namespace testsupport
