#include "frames/SharedFrameReader.h"

#include <QPointer>

#include "common/MainThread.h"
#include "config/AppConfig.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"

namespace tavrinox {

RecorderLinkFrameSource::RecorderLinkFrameSource(LinkLookup link) : link_(std::move(link)) {
    if (!link_) link_ = [] { return theXPCManager().recorderCommunicator(); };
}

void RecorderLinkFrameSource::flush(std::function<void()> onCompletion) {
    const auto link = link_();
    if (!link) {
        if (onCompletion) onCompletion();
        return;
    }
    link->flush([onCompletion = std::move(onCompletion)](RequestError) {
        if (onCompletion) onCompletion();
    });
}

void RecorderLinkFrameSource::getFramesSince(bool flush, bool screenShot, std::int64_t since,
                                             FramesCompletion onCompletion) {
    const auto link = link_();
    if (!link) {
        onCompletion({}, {}, {}, {});
        return;
    }
    link->getFramesSinceFlush(flush, screenShot, since,
                              [onCompletion = std::move(onCompletion)](
                                  std::vector<std::uint32_t> fileNumbers, std::vector<std::int64_t> times,
                                  std::vector<std::int64_t> positions,
                                  std::map<std::uint32_t, std::string> paths, RequestError error) {
                                  // A failed request counts as an answer without frames.
                                  if (error) {
                                      onCompletion({}, {}, {}, {});
                                      return;
                                  }
                                  onCompletion(std::move(fileNumbers), std::move(times), std::move(positions),
                                               std::move(paths));
                              });
}

mnemix::FrameReader& sharedFrameReader() {
    mnemix::assertMainThread();
    // Deliberately never destroyed: the reader lives as long as the process,
    // and its timers must not outlive the application object at exit.
    static auto* reader =
        new mnemix::FrameReader(AppConfig::shared().recordingsURL().string(),
                                std::make_shared<RecorderLinkFrameSource>(), /*loadOnInit=*/true,
                                /*pruneOldRecordings=*/true);
    return *reader;
}

void upToDateRecordedRanges(
    mnemix::FrameReader& reader,
    std::function<void(std::vector<mnemix::FrameReaderResult::MnemixRange>)> callback) {
    reader.updateFromRecorder(false, false,
                              [reader = QPointer(&reader), callback = std::move(callback)]() mutable {
                                  if (reader) reader->currentResult().getRanges(std::move(callback));
                              });
}

}  // namespace tavrinox
