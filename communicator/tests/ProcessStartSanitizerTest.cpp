// test-labels: threads
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QProcess>
#include <future>
#include <memory>
#include <thread>

#include "HangGuard.h"
#include "TestRoles.h"
#include "communicator/Connection.h"

// Under ThreadSanitizer, a process started through Qt (a clone sharing our
// memory) once left the sanitizer believing this process had forked with
// threads: the starting thread and every thread started afterwards went
// unwatched (their races unreported), and each socket the starting thread
// made was reported as raced by the I/O thread it was handed to. Each case
// runs in a child of its own, so that the sanitizer's verdict is the
// child's exit status.

namespace {

using namespace ostrivan;

void startAProcess() {
    QProcess process;
    process.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(process.waitForFinished(testsupport::hangGuardMs));
}

// A request over a socket pair made after the start, with a descriptor
// passed along: the connection's I/O thread sends on the socket and closes
// the passed end.
void connectionAfterAProcessStart() {
    startAProcess();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int passed[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, passed), 0);
    UniqueFd keep(passed[0]);
    auto client = Connection::make(UniqueFd(pair[0]));
    auto server = Connection::make(UniqueFd(pair[1]));
    struct Accept : ExportedObject {
        void handleRequest(Request request) override { request.responder.reply(true); }
    };
    server->setExportedObject(std::make_shared<Accept>());
    client->resume();
    server->resume();
    std::vector<UniqueFd> fds;
    fds.emplace_back(passed[1]);
    auto done = std::make_shared<std::promise<bool>>();
    auto answered = done->get_future();
    client->send(
        QStringLiteral("take"), {}, std::move(fds), [done](Reply r) { done->set_value(!r.error); },
        testsupport::hangGuard);
    ASSERT_EQ(answered.wait_for(2 * testsupport::hangGuard), std::future_status::ready);
    EXPECT_TRUE(answered.get());
    client->invalidate();
    server->invalidate();
}

int racedByTwoThreads = 0;

// A write of the starting thread that nothing orders with the other
// thread's: the sleep only makes the other one write first.
void raceAfterAProcessStart() {
    startAProcess();
    std::thread other([] { racedByTwoThreads = 2; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    racedByTwoThreads = 1;
    other.join();
}

// The same between two threads started after the process start, in a
// process that had a second thread when it started the process (as every
// one of ours has).
void laterThreadsRaceAfterAProcessStart() {
    std::promise<void> end;
    std::thread early([ended = end.get_future()] { ended.wait(); });
    startAProcess();
    std::thread first([] { racedByTwoThreads = 1; });
    std::thread second([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        racedByTwoThreads = 2;
    });
    first.join();
    second.join();
    end.set_value();
    early.join();
}

}  // namespace

inline const bool processStartRolesRegistered =
    testsupport::registerRole("ProcessStartRole", "DISABLED_Connection", connectionAfterAProcessStart,
                              __FILE__, __LINE__) &&
    testsupport::registerRole("ProcessStartRole", "DISABLED_Race", raceAfterAProcessStart, __FILE__,
                              __LINE__) &&
    testsupport::registerRole("ProcessStartRole", "DISABLED_LaterThreadsRace",
                              laterThreadsRaceAfterAProcessStart, __FILE__, __LINE__);

namespace {

TEST(ProcessStartSanitizer, TheStartingThreadStaysWatchedAfterAProcessStart) {
#if !defined(PILVAR_THREAD_SANITIZER)
    GTEST_SKIP() << "only the ThreadSanitizer build reports races";
#endif
    struct Case {
        const char* role;
        bool raceReported;
    };
    const Case cases[] = {
        {"DISABLED_Connection", false},
        {"DISABLED_Race", true},
        {"DISABLED_LaterThreadsRace", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=ProcessStartRole.") + c.role});
        ASSERT_TRUE(child.waitForFinished(2 * testsupport::hangGuardMs));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(output.contains(QStringLiteral("ThreadSanitizer: data race")), c.raceReported)
            << output.toStdString();
        if (!c.raceReported) {
            EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        }
    }
}

}  // namespace
