// test-labels: threads
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "common/ProcessHelpers.h"

using namespace mnemix;

TEST(RunCmd, ReturnsStatusAndBothStreamsSeparately) {
    const auto r = runCmd("/bin/sh", {"-c", "printf 'out put'; printf 'err' >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.stdOut, "out put");
    EXPECT_EQ(r.stdErr, "err");
}

TEST(RunCmd, InvalidUtf8OutputGivesAnEmptyText) {
    const auto r = runCmd("/bin/sh", {"-c", "printf '\\377\\376ok'; printf 'fine \\303\\244' >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(r.stdErr, "fine \xC3\xA4");
}

TEST(RunCmd, DrainsBothPipesSoAChildFillingStderrFirstDoesNotStall) {
    const auto r = runCmd("/bin/sh", {"-c",
                                      "head -c 1048576 /dev/zero | tr '\\0' e >&2; "
                                      "head -c 1048576 /dev/zero | tr '\\0' o; echo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdErr.size(), 1048576u);
    EXPECT_EQ(r.stdOut.size(), 1048577u);
    EXPECT_EQ(r.stdErr.find_first_not_of('e'), std::string::npos);
}

TEST(RunCmd, EnvironmentReplacesTheWholeOneOrIsInherited) {
    EXPECT_EQ(runCmd("/usr/bin/env", {}, std::map<std::string, std::string>{}).stdOut, "");
    EXPECT_EQ(
        runCmd("/usr/bin/env", {}, std::map<std::string, std::string>{{"A", "1"}, {"B", "two words"}}).stdOut,
        "A=1\nB=two words\n");
    ::setenv("PILVAR_RUNCMD_PROBE", "inherited", 1);
    EXPECT_NE(runCmd("/usr/bin/env", {}).stdOut.find("PILVAR_RUNCMD_PROBE=inherited\n"), std::string::npos);
    ::unsetenv("PILVAR_RUNCMD_PROBE");
}

TEST(RunCmd, StartsWith4096ArgumentsAndRefuses4097) {
    std::vector<std::string> args{"-c", "echo $#", "sh"};
    args.resize(4096, "x");
    EXPECT_EQ(runCmd("/bin/sh", args).stdOut, "4093\n");

    testsupport::LogCapture capture;
    args.push_back("x");
    const auto r = runCmd("/bin/sh", args);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(r.stdErr, "");
    bool logged = false;
    for (auto& m : capture.messages())
        if (m.rfind("breakpoint: !!! shouldNeverHappen runCmd /bin/sh arguments.count > 4096  in '", 0) ==
                0 &&
            m.find("ProcessHelpers.cpp:") != std::string::npos)
            logged = true;
    EXPECT_TRUE(logged);
}

TEST(RunCmd, ProgramsThatCannotStartOrDieBySignal) {
    const auto missing = runCmd("/nonexistent/program", {});
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.stdOut, "");
    EXPECT_NE(missing.stdErr.find("cannot start /nonexistent/program"), std::string::npos);
    // No PATH search: a bare name is a path relative to the working directory.
    EXPECT_EQ(runCmd("sh", {"-c", "exit 0"}).status, -1);
    EXPECT_EQ(runCmd("/bin/sh", {"-c", "kill -9 $$"}).status, 9);
}

TEST(RunCmd, ChildGetsNoOtherDescriptorsAndNoStandardInput) {
    const int fd = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 200), 200);
    ::close(fd);
    const auto r =
        runCmd("/bin/sh", {"-c", "if [ -e /proc/self/fd/200 ]; then echo open; else echo closed; fi; cat"});
    ::close(200);
    EXPECT_EQ(r.stdOut, "closed\n");
    EXPECT_EQ(r.status, 0);
}

TEST(RunCmd, ConcurrentCallsKeepTheirOutputsApart) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 10; ++i) {
                const std::string word = std::to_string(t) + "-" + std::to_string(i);
                const auto r = runCmd("/bin/echo", {word});
                if (r.stdOut != word + "\n" || r.status != 0) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Synchronized, ExcludesOtherThreadsReentersAndReleasesOnThrow) {
    int object = 0;
    long total = 0;  // guarded by the monitor of `object`
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) synchronized(&object, [&] { ++total; });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, 40000);

    // The same thread may enter again; the value comes back.
    EXPECT_EQ(synchronized(&object, [&] { return synchronized(&object, [] { return 7; }) + 1; }), 8);

    // A throwing closure leaves the monitor free for another thread.
    EXPECT_THROW(synchronized(&object, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    bool entered = false;
    std::thread other([&] { synchronized(&object, [&] { entered = true; }); });
    other.join();
    EXPECT_TRUE(entered);
}

TEST(DataSize, IsCountTimesStride) {
    struct Padded {
        std::uint64_t a;
        std::uint8_t b;
    };
    EXPECT_EQ(dataSize(std::vector<std::uint64_t>{1, 2, 3}), 24u);
    EXPECT_EQ(dataSize(std::vector<double>{}), 0u);
    EXPECT_EQ(dataSize(std::array<char, 5>{}), 5u);
    EXPECT_EQ(dataSize(std::vector<Padded>(2)), 32u);
}

TEST(MachineUUID, IsStableAndDoesNotExposeTheRawMachineId) {
    std::ifstream in("/etc/machine-id");
    std::string raw;
    if (!std::getline(in, raw) || raw.size() != 32) {
        EXPECT_TRUE(MachineUUID().isNull());
        return;
    }
    const QUuid id = MachineUUID();
    EXPECT_FALSE(id.isNull());
    EXPECT_EQ(id, MachineUUID());
    EXPECT_EQ(id.version(), QUuid::Random);
    EXPECT_EQ(id.variant(), QUuid::DCE);
    EXPECT_NE(id.toRfc4122().toHex().toStdString(), raw);
}
