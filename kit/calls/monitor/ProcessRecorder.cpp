#include "calls/monitor/ProcessRecorder.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "calls/core/CallDatabase.h"
#include "platform/audio/SoundServer.h"

namespace mnemix {

namespace {

constexpr std::uint32_t allAppsKey = std::numeric_limits<std::uint32_t>::max();

const char* codeText(ProcessRecorderError::Code code) {
    switch (code) {
        case ProcessRecorderError::Code::alreadyRunning:
            return "alreadyRunning";
        case ProcessRecorderError::Code::recordingError:
            return "recordingError";
        case ProcessRecorderError::Code::noPermission:
            return "noPermission";
    }
    return "recordingError";
}

}  // namespace

ProcessRecorderError::ProcessRecorderError(Code code) : std::runtime_error(codeText(code)), code_(code) {}

// Shared with the server's callbacks and the sample queue's tasks, which
// hold it weakly.
struct AudioCaptureEngine::State : std::enable_shared_from_this<State> {
    std::mutex mutex;
    DispatchQueue* queue = nullptr;
    std::shared_ptr<platform::audio::SoundServerConnection> connection;
    std::map<std::uint32_t, std::unique_ptr<platform::audio::RecordStream>> streams;
    CaptureFilter filter;
    std::weak_ptr<ProcessRecorderDelegate> delegate;

    void didStop() {
        if (auto d = delegate.lock()) d->processRecorderDidStopWithError();
    }

    // Throws when the server refuses the stream.
    void open(const std::string& source, std::optional<std::uint32_t> playbackStream) {
        std::weak_ptr<State> weak = weak_from_this();
        DispatchQueue* samples = queue;
        auto reader = [weak, samples](const float* data, std::size_t frames) {
            auto buffer = std::make_shared<PcmBuffer>(workingAudioFormat, frames);
            std::copy(data, data + frames, buffer->channel(0));
            buffer->setFrameLength(frames);
            samples->async([weak, buffer = std::move(buffer)] {
                auto state = weak.lock();
                if (!state) return;
                if (auto d = state->delegate.lock()) d->processRecorderDidCaptureBuffer(buffer);
            });
        };
        auto failure = [weak, samples](const std::string&) {
            samples->async([weak] {
                auto state = weak.lock();
                if (!state) return;
                qCWarning(cmLog(), "CaptureEngineStreamOutput received SCStream.didStopWithError()");
                state->didStop();
            });
        };
        std::shared_ptr<platform::audio::SoundServerConnection> server;
        {
            std::lock_guard lock(mutex);
            server = connection;
        }
        if (!server) return;
        auto stream = server->record(source, {16000, 1}, playbackStream, 1024, reader, failure);
        std::lock_guard lock(mutex);
        // Stopped meanwhile: the stream goes here, before its server.
        if (connection != server) return;
        streams[playbackStream.value_or(allAppsKey)] = std::move(stream);
    }

    // The process's playback streams not captured yet (on the sample queue).
    void openNew() {
        std::shared_ptr<platform::audio::SoundServerConnection> server;
        {
            std::lock_guard lock(mutex);
            server = connection;
        }
        if (!server || !filter.pid) return;
        for (const auto& stream : server->playbackStreams()) {
            if (stream.pid != filter.pid) continue;
            {
                std::lock_guard lock(mutex);
                if (streams.count(stream.index)) continue;
            }
            try {
                open(stream.sinkMonitor, stream.index);
            } catch (const std::exception& error) {
                qCCritical(cmLog(), "AudioCaptureEngine.startCapture() ERROR: %s", error.what());
                didStop();
            }
        }
    }
};

AudioCaptureEngine::AudioCaptureEngine() : state_(std::make_shared<State>()) {
    state_->queue = &audioSampleBufferQueue_;
}

AudioCaptureEngine::~AudioCaptureEngine() {
    std::shared_ptr<platform::audio::SoundServerConnection> connection;
    {
        std::lock_guard lock(state_->mutex);
        connection = std::exchange(state_->connection, nullptr);
    }
    if (connection) connection->watch(nullptr);
    // What the streams queued before they went is handed on first; a stream
    // a queued task opened meanwhile goes before its server.
    audioSampleBufferQueue_.sync([] {});
    std::lock_guard lock(state_->mutex);
    state_->streams.clear();
}

void AudioCaptureEngine::startCapture(std::shared_ptr<platform::audio::SoundServerConnection> connection,
                                      CaptureFilter filter) {
    qCInfo(cmLog(), "AudioCaptureEngine.startCapture() START");
    {
        std::lock_guard lock(state_->mutex);
        state_->connection = connection;
        state_->filter = filter;
        state_->delegate = delegate;
    }
    try {
        if (!filter.pid) {
            state_->open(filter.allAppsMonitor, std::nullopt);
        } else {
            // Streams the process opens later are captured too; the server
            // may not be asked from its own thread, so the queue looks.
            std::weak_ptr<State> weak = state_;
            DispatchQueue* samples = &audioSampleBufferQueue_;
            connection->watch([weak, samples](platform::audio::ServerEvent event, std::uint32_t) {
                if (event != platform::audio::ServerEvent::playbackStreamAdded) return;
                samples->async([weak] {
                    if (auto state = weak.lock()) state->openNew();
                });
            });
            for (const auto& stream : connection->playbackStreams())
                if (stream.pid == filter.pid) state_->open(stream.sinkMonitor, stream.index);
        }
    } catch (const std::exception& error) {
        qCCritical(cmLog(), "AudioCaptureEngine.startCapture() ERROR: %s", error.what());
        state_->didStop();
    }
    qCInfo(cmLog(), "AudioCaptureEngine.startCapture() FINISH");
}

void AudioCaptureEngine::stopCapture() {
    qCInfo(cmLog(), "AudioCaptureEngine.stopCapture() START");
    std::shared_ptr<platform::audio::SoundServerConnection> connection;
    std::map<std::uint32_t, std::unique_ptr<platform::audio::RecordStream>> streams;
    {
        std::lock_guard lock(state_->mutex);
        // Tasks still queued find no server and open nothing more.
        connection = std::exchange(state_->connection, nullptr);
        streams.swap(state_->streams);
    }
    if (connection) connection->watch(nullptr);
    streams.clear();
    qCInfo(cmLog(), "AudioCaptureEngine.stopCapture() FINISH");
}

ProcessRecorder::ProcessRecorder(std::optional<std::int32_t> pid,
                                 std::weak_ptr<ProcessRecorderDelegate> delegate)
    : pid_(pid), captureEngine_(std::make_unique<AudioCaptureEngine>()) {
    captureEngine_->delegate = std::move(delegate);
}

ProcessRecorder::~ProcessRecorder() = default;

bool ProcessRecorder::hasScreenCapturePermission() {
    try {
        platform::audio::SoundServerConnection probe("Pilvar");
        return true;
    } catch (const std::exception& error) {
        qCCritical(cmLog(), "ProcessRecorder error getting desktop content: %s", error.what());
        return false;
    }
}

void ProcessRecorder::startRecording() {
    qCInfo(cmLog(), "ProcessRecorder.startRecording() for process: %s",
           pid_ ? std::to_string(*pid_).c_str() : "[all apps]");
    if (isRunning) throw ProcessRecorderError(ProcessRecorderError::Code::alreadyRunning);
    if (!hasScreenCapturePermission()) throw ProcessRecorderError(ProcessRecorderError::Code::noPermission);
    try {
        auto connection = std::make_shared<platform::audio::SoundServerConnection>("Pilvar");
        CaptureFilter filter{pid_, {}};
        // The default output stands for the display: without one there is
        // nothing to capture.
        const auto monitor = connection->defaultSinkMonitor();
        if (!monitor) throw std::runtime_error("no default output");
        filter.allAppsMonitor = *monitor;
        if (pid_) {
            std::error_code ec;
            if (*pid_ <= 0 || !std::filesystem::exists("/proc/" + std::to_string(*pid_), ec))
                throw std::runtime_error("no running application with process id " + std::to_string(*pid_));
        }
        isRunning = true;
        captureEngine_->startCapture(std::move(connection), std::move(filter));
    } catch (const std::runtime_error& error) {
        qCCritical(cmLog(), "Error starting app audio capture: %s", error.what());
        isRunning = false;
        throw ProcessRecorderError(ProcessRecorderError::Code::recordingError);
    }
}

void ProcessRecorder::stopRecording() {
    qCInfo(cmLog(), "ProcessRecorder.stopRecording() START");
    if (!isRunning) return;
    captureEngine_->stopCapture();
    isRunning = false;
    qCInfo(cmLog(), "ProcessRecorder.stopRecording() FINISH");
}

}  // namespace mnemix
