#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framekit/FrameReader.h"
#include "framekit/RecorderCommunicable.h"

namespace tavrinox {

class RecorderCommunicator;

// The frame reader's way to the recorder through the app's recorder link.
// The link is looked up on every request, so a reader made before the
// recorder was launched reaches it once it is up; without a link a request
// completes at once with nothing.
class RecorderLinkFrameSource : public mnemix::RecorderCommunicable {
public:
    using LinkLookup = std::function<std::shared_ptr<RecorderCommunicator>()>;
    // By default the link of the app's XPCManager.
    explicit RecorderLinkFrameSource(LinkLookup link = {});

    void flush(std::function<void()> onCompletion) override;
    void getFramesSince(bool flush, bool screenShot, std::int64_t since,
                        FramesCompletion onCompletion) override;

private:
    LinkLookup link_;
};

// The app's one frame reader of the recordings folder, made on first use
// (loading the folder then) and kept for the life of the process. The
// timeline, the frame image providers and every other view of the past
// share it. Main thread.
mnemix::FrameReader& sharedFrameReader();

// The recording ranges of `reader` once it holds the recorder's newest
// frames: a figure of the recorded time counts the frames written since the
// reader's last update too. Main thread; the answer comes on the main thread.
void upToDateRecordedRanges(
    mnemix::FrameReader& reader,
    std::function<void(std::vector<mnemix::FrameReaderResult::MnemixRange>)> callback);

}  // namespace tavrinox
