// test-labels: threads
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "EventLoop.h"
#include "LogCapture.h"
#include "OtherUser.h"
#include "shell/URLForwarding.h"

namespace {

class URLForwardingTest : public ::testing::Test {
protected:
    URLForwardingTest() {
        ::chmod(runtime_.path().toUtf8().constData(), 0700);
        socket_ = *mnemix::privateRuntimeFolder(runtime_.path().toUtf8().constData(),
                                                runtime_.path().toStdString()) /
                  "ai.t52.meta.urls";
    }

    QTemporaryDir runtime_;
    std::filesystem::path socket_;
    std::vector<QString> received_;
};

TEST_F(URLForwardingTest, SecondInstanceHandsItsURLToTheListener) {
    mnemix::URLListener listener([this](const QString& url) { received_.push_back(url); });
    ASSERT_TRUE(listener.listen(socket_));
    EXPECT_EQ(socket_.filename(), "ai.t52.meta.urls");
    // Only this user may connect to the socket.
    struct stat status {};
    ASSERT_EQ(::stat(socket_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & (S_IRWXG | S_IRWXO), 0u);

    // The forwarding side blocks, as a second process would; run it on a
    // thread so the listener's loop can answer.
    for (const QString url : {"pilvar://chat", "pilvar://debugChat"}) {
        std::atomic<int> forwarded = -1;
        std::thread second([&] { forwarded = mnemix::forwardURL(socket_, url) ? 1 : 0; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return forwarded != -1 && !received_.empty(); }));
        second.join();
        EXPECT_EQ(forwarded, 1);
        ASSERT_EQ(received_.size(), 1u);
        EXPECT_EQ(received_.front(), url);
        received_.clear();
    }
}

TEST_F(URLForwardingTest, OnlyOneInstanceListensAndAStaleSocketIsReplaced) {
    {
        mnemix::URLListener first([](const QString&) {});
        ASSERT_TRUE(first.listen(socket_));
        mnemix::URLListener second([](const QString&) {});
        EXPECT_FALSE(second.listen(socket_));
    }
    // A crashed instance leaves its socket file behind.
    ::close(::open(socket_.c_str(), O_CREAT | O_WRONLY, 0600));
    mnemix::URLListener next([](const QString&) {});
    EXPECT_TRUE(next.listen(socket_));
}

TEST_F(URLForwardingTest, NoListenerMeansNothingForwarded) {
    EXPECT_FALSE(mnemix::forwardURL(socket_, "pilvar://chat"));
}

TEST_F(URLForwardingTest, ConnectionFromAnotherUserIsRefused) {
    testsupport::LogCapture log;
    mnemix::URLListener listener([this](const QString& url) { received_.push_back(url); }, ::getuid() + 1);
    ASSERT_TRUE(listener.listen(socket_));
    std::atomic<bool> done = false;
    std::thread second([&] {
        mnemix::forwardURL(socket_, "pilvar://chat");
        done = true;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return done.load(); }));
    second.join();
    testsupport::spin(50);
    EXPECT_TRUE(received_.empty());
    EXPECT_TRUE(log.contains("refused URL connection from another user"));
}

// The folder's mode keeps other users out; should it ever be opened up, the
// listener's own check still refuses a real client of another user.
TEST(URLListenerOfAnotherUser, ItsClientIsRefused) {
    if (!testsupport::canRunAsOtherUser()) GTEST_SKIP() << "needs root and runuser";
    char folderName[] = "/tmp/pilvar-urls.XXXXXX";
    ASSERT_TRUE(::mkdtemp(folderName));
    const std::filesystem::path folder(folderName);
    ::chmod(folder.c_str(), 0755);
    const auto socket = folder / "ai.t52.meta.urls";
    testsupport::LogCapture log;
    std::vector<QString> received;
    {
        mnemix::URLListener listener([&](const QString& url) { received.push_back(url); });
        ASSERT_TRUE(listener.listen(socket));
        ::chmod(socket.c_str(), 0666);
        auto client = testsupport::startPythonAsOtherUser(
            "import socket, sys\n"
            "s = socket.socket(socket.AF_UNIX)\n"
            "s.connect(sys.argv[1])\n"
            "print('connected', flush=True)\n"
            "try:\n"  // the refusal may close the connection before the send
            "    s.sendall(b'pilvar://chat\\n')\n"
            "    s.recv(1)\n"
            "except OSError:\n"
            "    pass\n",
            {QString::fromStdString(socket.string())});
        EXPECT_TRUE(testsupport::spinUntil([&] { return client->state() == QProcess::NotRunning; },
                                           testsupport::hangGuard));
        EXPECT_EQ(client->readAllStandardOutput().trimmed(), "connected")
            << "the client never reached the listener";
        EXPECT_TRUE(log.contains("refused URL connection from another user"));
        testsupport::spin(50);
        EXPECT_TRUE(received.empty());
    }
    std::filesystem::remove_all(folder);
}

TEST(PrivateRuntimeFolder, ARuntimeFolderNotPrivateOrOursFallsBackToOneOfTheUsers) {
    QTemporaryDir runtime, temporary;
    const std::string path = runtime.path().toStdString();
    const std::filesystem::path root = temporary.path().toStdString();
    const auto fallback = root / ("pilvar-" + std::to_string(::getuid()));
    struct Case {
        const char* name;
        std::optional<std::string> runtime;
        ::mode_t mode;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"private", path, 0700, path},
        {"open to others", path, 0755, fallback},
        {"unset", std::nullopt, 0700, fallback},
        {"empty", std::string(), 0700, fallback},
        {"relative", std::string("relative"), 0700, fallback},
        {"missing", path + "/missing", 0700, fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(path.c_str(), c.mode);
        EXPECT_EQ(mnemix::privateRuntimeFolder(c.runtime ? c.runtime->c_str() : nullptr, root), c.expected);
    }
    struct stat status {};
    ASSERT_EQ(::lstat(fallback.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // A fallback someone else could enter, or a link, is not taken.
    ::chmod(fallback.c_str(), 0755);
    EXPECT_EQ(mnemix::privateRuntimeFolder(nullptr, root), std::nullopt);
    std::filesystem::remove(fallback);
    std::filesystem::create_directory_symlink(path, fallback);
    ::chmod(path.c_str(), 0700);
    EXPECT_EQ(mnemix::privateRuntimeFolder(nullptr, root), std::nullopt);
}

// One app per user also without a usable runtime folder: each start takes
// the lock in the same private folder, so a second start sees the first.
TEST(InstanceLock, HoldsWhereTheRuntimeFolderFails) {
    struct Case {
        const char* name;
        bool runtimeUsable;
    };
    for (const Case c :
         {Case{"no private runtime folder", false}, Case{"lock file cannot be opened", true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir runtime, temporary;
        const std::string path = runtime.path().toStdString();
        ::chmod(path.c_str(), c.runtimeUsable ? 0700 : 0755);
        const auto folder = mnemix::privateRuntimeFolder(path.c_str(), temporary.path().toStdString());
        ASSERT_TRUE(folder);
        const auto socket = *folder / "ai.t52.meta.urls";
        // A folder where the lock file would be.
        if (c.runtimeUsable) std::filesystem::create_directory(*folder / "ai.t52.meta.lock");
        EXPECT_TRUE(mnemix::holdInstanceLock(socket, temporary.path().toStdString()));
        EXPECT_FALSE(mnemix::holdInstanceLock(socket, temporary.path().toStdString()));
    }
}

// Two starts of one user whose environments name different runtime folders
// still take one lock: the second sees the first.
TEST(InstanceLock, OneForTheUserWhateverTheRuntimeFolder) {
    QTemporaryDir first, second, temporary;
    for (QTemporaryDir* runtime : {&first, &second}) ::chmod(runtime->path().toLocal8Bit().constData(), 0700);
    const auto socket = [&](QTemporaryDir& runtime) {
        return *mnemix::privateRuntimeFolder(runtime.path().toLocal8Bit().constData(),
                                             temporary.path().toStdString()) /
               "ai.t52.meta.urls";
    };
    EXPECT_TRUE(mnemix::holdInstanceLock(socket(first), temporary.path().toStdString()));
    EXPECT_FALSE(mnemix::holdInstanceLock(socket(second), temporary.path().toStdString()));
    // Nor without a runtime folder at all.
    const auto none =
        *mnemix::privateRuntimeFolder(nullptr, temporary.path().toStdString()) / "ai.t52.meta.urls";
    EXPECT_FALSE(mnemix::holdInstanceLock(none, temporary.path().toStdString()));
    // Another home (a test world of the same user) keeps a history of its own.
    QTemporaryDir third;
    ::chmod(third.path().toLocal8Bit().constData(), 0700);
    EXPECT_TRUE(mnemix::holdInstanceLock(socket(third), temporary.path().toStdString(), "/elsewhere"));
}

// Nor does the temporary folder split it: a start with another TMPDIR and no
// runtime folder still sees the first.
TEST(InstanceLock, OneForTheUserWhateverTheTemporaryFolder) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"), temporaryFolder = qgetenv("TMPDIR");
    const std::string bundle = "ai.t52.tmpdir-" + std::to_string(::getpid());
    QTemporaryDir first, second;
    qunsetenv("XDG_RUNTIME_DIR");
    std::vector<bool> held;
    std::vector<std::filesystem::path> sockets;
    for (QTemporaryDir* folder : {&first, &second}) {
        qputenv("TMPDIR", folder->path().toLocal8Bit());
        const auto socket = mnemix::urlSocketPath(bundle);
        ASSERT_TRUE(socket);
        sockets.push_back(*socket);
        held.push_back(mnemix::holdInstanceLock(*socket));
    }
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("TMPDIR", temporaryFolder);
    EXPECT_EQ(held, (std::vector<bool>{true, false}));
    EXPECT_EQ(sockets.front(), sockets.back());
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(sockets.front().parent_path(), ignored))
        if (entry.path().filename().string().rfind(bundle + ".", 0) == 0)
            std::filesystem::remove(entry, ignored);
}

TEST(URLArgument, FindsTheFirstSchemeArgumentAfterTheExecutable) {
    EXPECT_EQ(mnemix::urlArgument({"/opt/Tavrinox", "-v", "pilvar://chat", "pilvar://edgedb"}),
              QString("pilvar://chat"));
    EXPECT_EQ(mnemix::urlArgument({"pilvar://chat"}), std::nullopt);
    EXPECT_EQ(mnemix::urlArgument({"/opt/Tavrinox", "https://x"}), std::nullopt);
}

}  // namespace
