#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

namespace testsupport {

// CI (CI=true) installs every tool the tests use, so a missing one there
// is a fault of the machine and must not pass as a skip.
inline bool ciRequiresEverything() {
    return qgetenv("CI") == "true";
}

}  // namespace testsupport

// Skips on a developer's machine, fails under CI. Use in a test or SetUp.
#define PILVAR_SKIP_UNLESS_CI(message)                              \
    do {                                                            \
        if (testsupport::ciRequiresEverything()) FAIL() << message; \
        GTEST_SKIP() << message;                                    \
    } while (0)
