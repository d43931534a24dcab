#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <array>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "browser/link/BrowserServer.h"
#include "nmh/BrowserBridge.h"
#include "nmh/NMHProxy.h"
#include "platform/UniqueFd.h"
#include "platform/UserDefaults.h"

namespace {

using mnemix::NMH2WebSock::BrowserBridge;
using mnemix::NMH2WebSock::BrowserBridgeError;
using mnemix::NMH2WebSock::NativeHostLocations;
using mnemix::NMH2WebSock::NMHProxy;
using platform::UniqueFd;
namespace fs = std::filesystem;

std::string header(std::uint32_t length) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

std::string frame(const std::string& body) {
    return header(static_cast<std::uint32_t>(body.size())) + body;
}

struct Pipe {
    UniqueFd read, write;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// Feeds `bytes` from a thread of its own: frames may exceed the pipe's buffer.
class Feeder {
public:
    explicit Feeder(std::string bytes)
        : bytes_(std::move(bytes)), thread_([this] {
              std::size_t done = 0;
              while (done < bytes_.size()) {
                  const auto n = ::write(pipe_.write.get(), bytes_.data() + done, bytes_.size() - done);
                  if (n <= 0) break;
                  done += static_cast<std::size_t>(n);
              }
              pipe_.write.reset();
          }) {}
    ~Feeder() {
        // A reader that stopped early must not leave the writer blocked.
        std::signal(SIGPIPE, SIG_IGN);
        pipe_.read.reset();
        thread_.join();
    }
    int fd() const { return pipe_.read.get(); }

private:
    Pipe pipe_;
    std::string bytes_;
    std::thread thread_;
};

std::string readFrame(int fd) {
    const auto body = BrowserBridge::readMessage(fd);
    return std::string(body.begin(), body.end());
}

BrowserBridgeError::Code readError(int fd) {
    try {
        readFrame(fd);
    } catch (const BrowserBridgeError& error) {
        return error.code();
    }
    ADD_FAILURE() << "the read succeeded";
    return BrowserBridgeError::Code::writeFailed;
}

TEST(BrowserBridgeFrames, ReadsWholeFramesInOrder) {
    const std::string binary("\xff\xfe\0", 3);
    Feeder feeder(frame("") + frame("{\"a\":1}") + frame(binary));
    EXPECT_EQ(readFrame(feeder.fd()), "");
    EXPECT_EQ(readFrame(feeder.fd()), "{\"a\":1}");
    EXPECT_EQ(readFrame(feeder.fd()), binary);
    EXPECT_EQ(readError(feeder.fd()), BrowserBridgeError::Code::readFailed);
}

TEST(BrowserBridgeFrames, CutShortStreamsFail) {
    for (const std::string& bytes : {std::string("\x05\x00", 2), header(5) + "abc"}) {
        Feeder feeder(bytes);
        EXPECT_EQ(readError(feeder.fd()), BrowserBridgeError::Code::readFailed);
    }
}

// The largest body is accepted; one byte more is refused, and the reader
// stays on frame boundaries instead of taking the body as the next length.
TEST(BrowserBridgeFrames, LengthLimitKeepsFrameSync) {
    const auto limit = BrowserBridge::MAX_MSG_LEN;
    std::string bytes = header(limit) + std::string(limit, 'a');
    bytes += header(limit + 1) + header(7) + std::string(limit - 3, 'b');
    bytes += frame("next");
    Feeder feeder(std::move(bytes));

    EXPECT_EQ(BrowserBridge::readMessage(feeder.fd()).size(), limit);
    try {
        readFrame(feeder.fd());
        ADD_FAILURE() << "an oversized frame was accepted";
    } catch (const BrowserBridgeError& error) {
        EXPECT_EQ(error.code(), BrowserBridgeError::Code::messageTooBig);
        EXPECT_EQ(error.length(), limit + 1);
    }
    EXPECT_EQ(readFrame(feeder.fd()), "next");
}

TEST(BrowserBridgeFrames, WritesLengthThenBody) {
    Pipe pipe;
    BrowserBridge::writeMessage({'\xc3', '\xa9'}, pipe.write.get());
    BrowserBridge::writeMessage({}, pipe.write.get());
    std::array<char, 10> bytes{};
    ASSERT_EQ(::read(pipe.read.get(), bytes.data(), bytes.size()), 10);
    EXPECT_EQ(std::string(bytes.data(), 10), std::string("\x02\0\0\0\xc3\xa9\0\0\0\0", 10));

    pipe.read.reset();
    std::signal(SIGPIPE, SIG_IGN);
    try {
        BrowserBridge::writeMessage({'x'}, pipe.write.get());
        ADD_FAILURE() << "a write to a closed pipe succeeded";
    } catch (const BrowserBridgeError& error) {
        EXPECT_EQ(error.code(), BrowserBridgeError::Code::writeFailed);
    }
}

TEST(ProxyName, AddressFromExecutableFileName) {
    struct Case {
        const char* path;
        const char* url;  // "" when the name names no address
    };
    const Case cases[] = {
        {"/home/u/.local/share/Tirnel/nmhProxy_ws_127.0.0.1_46382", "ws://127.0.0.1:46382"},
        {"nmhProxy_ws_127.0.0.1_46382", "ws://127.0.0.1:46382"},
        {"/x/prefix-nmhProxy_wss_localhost_8080", "wss://localhost:8080"},
        {"/opt/Tavrinox", ""},
        {"/opt/nmhProxy_ws_46382", ""},
        {"/opt/nmhProxy_ws_127.0.0.1_46382/Tavrinox", ""},
        {"/opt/nmhProxy_ws_127.0.0.1_port", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto url = NMHProxy::webSocketURL(c.path);
        EXPECT_EQ(url ? url->toString().toStdString() : "", c.url);
    }
    // The last two underscores split; earlier ones stay in the scheme.
    const auto groups =
        mnemix::NMH2WebSock::regexCaptureGroups("nmhProxy_(.*)_(.*)_(.*)", "nmhProxy_a_b_c_d");
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups->front(), (std::vector<std::string>{"nmhProxy_a_b_c_d", "a_b", "c", "d"}));
}

TEST(ProxyName, OnlyLoopbackHostsAreReached) {
    EXPECT_TRUE(NMHProxy::isLoopbackHost(QUrl("ws://127.0.0.1:1")));
    EXPECT_TRUE(NMHProxy::isLoopbackHost(QUrl("ws://[::1]:1")));
    for (const char* url : {"ws://192.0.2.1:1", "ws://localhost:1", "ws://example.com:1", "ws://127.0.0.2:1"})
        EXPECT_FALSE(NMHProxy::isLoopbackHost(QUrl(url))) << url;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HostInstallation : public ::testing::Test {
protected:
    fs::path home() const { return fs::path(home_.path().toStdString()); }
    NativeHostLocations locations() const {
        return {home() / ".local/share", home() / ".config/google-chrome/NativeMessagingHosts",
                home() / ".config/chromium/NativeMessagingHosts", home() / ".mozilla/native-messaging-hosts"};
    }
    void install() {
        BrowserBridge::install(
            "ai.t52.meta.46382", "ws://127.0.0.1:46382", locations(),
            {{"abcdefghijklmnopabcdefghijklmnop"}, {"dev@example.org", "rel@example.org"}});
    }
    fs::path link() const { return home() / ".local/share/Tirnel/nmhProxy_ws_127.0.0.1_46382"; }
    std::string manifest(const fs::path& folder) const { return contents(folder / "ai.t52.meta.46382.json"); }

    QTemporaryDir home_;
};

TEST_F(HostInstallation, TwiceGivesOneLinkAndIdenticalManifests) {
    install();
    const auto chrome = manifest(locations().chrome);
    const auto firefox = manifest(locations().firefox);
    install();

    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(link().parent_path())) entries.push_back(entry.path());
    EXPECT_EQ(entries, std::vector<fs::path>{link()});
    EXPECT_EQ(fs::read_symlink(link()), fs::read_symlink("/proc/self/exe"));

    const std::string expectedChrome =
        "{\n"
        "  \"name\": \"ai.t52.meta.46382\",\n"
        "  \"description\": \"Tavrinox\",\n"
        "  \"path\": \"" +
        link().string() +
        "\",\n"
        "  \"type\": \"stdio\",\n"
        "  \"allowed_origins\": [\n"
        "    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(chrome, expectedChrome);
    EXPECT_EQ(manifest(locations().chrome), chrome);
    EXPECT_EQ(manifest(locations().chromium), chrome);
    EXPECT_EQ(manifest(locations().firefox), firefox);
    EXPECT_NE(
        firefox.find("\"allowed_extensions\": [\n    \"dev@example.org\",\n    \"rel@example.org\"\n  ]"),
        std::string::npos)
        << firefox;
    EXPECT_FALSE(fs::exists(locations().chrome / "ai.t52.meta.46382.json.tmp"));
    // The WebSocket server admits the same extensions the manifests do.
    EXPECT_EQ(platform::UserDefaults::standard().stringArrayValue(mnemix::BrowserBridge::extensionOriginsKey),
              std::vector<std::string>{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"});
}

TEST_F(HostInstallation, ReplacesWhateverIsAtTheLink) {
    fs::create_directories(link() / "inside");
    install();
    EXPECT_TRUE(fs::is_symlink(link()));
    fs::remove(link());
    std::ofstream(link()) << "old";
    install();
    EXPECT_TRUE(fs::is_symlink(link()));
}

TEST_F(HostInstallation, ChromeFailureLeavesLaterManifestsUnwritten) {
    fs::create_directories(locations().chrome.parent_path());
    std::ofstream(locations().chrome) << "not a folder";
    EXPECT_THROW(install(), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(locations().firefox / "ai.t52.meta.46382.json"));
}

TEST(HostLocations, FollowTheUsersFolders) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    ::setenv("HOME", "/h", 1);
    ::setenv("XDG_DATA_HOME", "relative", 1);  // invalid: ignored
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    const auto locations = NativeHostLocations::forCurrentUser();
    ::unsetenv("HOME");
    const auto homeless = NativeHostLocations::forCurrentUser();
    for (const auto& s : saved) s.value ? ::setenv(s.name, s.value->c_str(), 1) : ::unsetenv(s.name);

    EXPECT_FALSE(homeless);
    ASSERT_TRUE(locations);
    EXPECT_EQ(locations->applicationSupport, "/h/.local/share");
    EXPECT_EQ(locations->chrome, "/cfg/google-chrome/NativeMessagingHosts");
    EXPECT_EQ(locations->chromium, "/cfg/chromium/NativeMessagingHosts");
    EXPECT_EQ(locations->firefox, "/h/.mozilla/native-messaging-hosts");
}

}  // namespace
