#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Mutation.h"
#include "nmh/BrowserBridge.h"
#include "platform/UniqueFd.h"

namespace {

using namespace mnemix::NMH2WebSock;
using Bytes = testsupport::Mutator::Bytes;

// The frames a browser writes: native-endian length, then the body.
void appendFrame(Bytes& stream, const std::string& body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    std::uint8_t header[4];
    std::memcpy(header, &length, 4);
    stream.insert(stream.end(), header, header + 4);
    stream.insert(stream.end(), body.begin(), body.end());
}

// A stream on a file descriptor the reader reads to its end.
platform::UniqueFd streamOf(const Bytes& bytes) {
    platform::UniqueFd fd(::memfd_create("nmh-stream", MFD_CLOEXEC));
    if (!fd) return fd;
    if (::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return {};
    ::lseek(fd.get(), 0, SEEK_SET);
    return fd;
}

// Damaged standard-input streams, read as the proxy reads them with its
// limit: each read gives a body no longer than the limit and no longer than
// the stream, or an error; the stream always ends in readFailed.
TEST(NativeFramesMutation, DamagedStreamsEndInFramesOrErrors) {
    constexpr std::uint32_t limit = 1 << 20;
    std::vector<Bytes> seeds(3);
    appendFrame(seeds[0], R"({"id":"c1","type":"call","time":1,"call":"connect","args":[]})");
    appendFrame(seeds[1], R"({"id":"c2","type":"call","call":"tabs","args":[{"url":"https://example.com/a?b=c"}]})");
    appendFrame(seeds[1], "");
    appendFrame(seeds[1], std::string("\xff\xfe\x00", 3));
    appendFrame(seeds[2], std::string(3000, 'x'));
    appendFrame(seeds[2], R"({"type":"event","event":"windowState","windows":[]})");

    testsupport::Mutator mutator(0x4E4D48);
    const std::size_t before = testsupport::residentBytes();
    int frames = 0, tooBig = 0;
    for (int round = 0; round < 20000; ++round) {
        const Bytes stream = mutator.mutate(seeds[round % seeds.size()]);
        const auto fd = streamOf(stream);
        ASSERT_TRUE(fd.valid());
        for (int reads = 0;; ++reads) {
            ASSERT_LE(reads, static_cast<int>(stream.size()) / 4 + 1) << "round " << round << " does not end";
            try {
                const auto body = BrowserBridge::readMessage(fd.get(), limit);
                EXPECT_LE(body.size(), stream.size());
                ++frames;
            } catch (const BrowserBridgeError& error) {
                if (error.code() == BrowserBridgeError::Code::readFailed) break;
                ASSERT_EQ(error.code(), BrowserBridgeError::Code::messageTooBig);
                EXPECT_GT(error.length(), limit);
                ++tooBig;
            }
        }
    }
    EXPECT_GT(frames, 0);
    EXPECT_LT(testsupport::residentBytes(), before + testsupport::mutationMemoryBound);
}

}  // namespace
