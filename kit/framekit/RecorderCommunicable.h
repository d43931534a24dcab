#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mnemix {

// What a frame reader needs of its link to the recorder process.
class RecorderCommunicable {
public:
    // The recorder's answer to a frames request:
    //   fileNumbers  one per frame, the number of the timestamp file holding it
    //   times        the frame times (1/600 s since 1970), parallel to
    //                fileNumbers, in recording order
    //   positions    one per frame; the reader does not use them
    //   paths        file number -> path of that timestamp file (a recording
    //                folder's "frames.pts")
    using FramesCompletion =
        std::function<void(std::vector<std::uint32_t> fileNumbers, std::vector<std::int64_t> times,
                           std::vector<std::int64_t> positions, std::map<std::uint32_t, std::string> paths)>;

    virtual ~RecorderCommunicable() = default;

    // Asks the recorder to flush its movie writers so recent frames become
    // readable; the completion runs once the recorder answered.
    virtual void flush(std::function<void()> onCompletion) = 0;

    // Asks for the frames after `since` (0: everything the recorder holds),
    // after flushing the writers (`flush`) and grabbing a frame
    // (`screenShot`) first when asked. The completion must be called exactly
    // once, on any thread; with four empty values when the recorder cannot
    // be asked.
    virtual void getFramesSince(bool flush, bool screenShot, std::int64_t since,
                                FramesCompletion onCompletion) = 0;
};

}  // namespace mnemix
