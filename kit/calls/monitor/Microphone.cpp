#include "calls/monitor/Microphone.h"

#include <stdexcept>
#include <utility>

#include "platform/audio/SoundServer.h"

namespace mnemix {

namespace {

class ServerMicrophone : public MicrophoneInput {
public:
    explicit ServerMicrophone(Tap tap)
        : connection_(std::make_unique<platform::audio::SoundServerConnection>("Pilvar microphone")) {
        const auto spec = connection_->defaultSourceSpec();
        if (!spec) throw std::runtime_error("no microphone");
        format_ = AudioFormat{static_cast<double>(spec->sampleRate), spec->channels};
        pending_ = std::make_shared<PcmBuffer>(format_, tapFrames);
        stream_ = connection_->record(
            "@DEFAULT_SOURCE@", *spec, std::nullopt, tapFrames,
            [this, tap = std::move(tap)](const float* interleaved, std::size_t frames) {
                const int channels = format_.channelCount;
                for (std::size_t i = 0; i < frames; ++i) {
                    const std::size_t at = pending_->frameLength();
                    for (int c = 0; c < channels; ++c)
                        pending_->channel(c)[at] = interleaved[i * static_cast<std::size_t>(channels) +
                                                               static_cast<std::size_t>(c)] *
                                                   gain;
                    pending_->setFrameLength(at + 1);
                    if (pending_->frameLength() == tapFrames) {
                        tap(std::exchange(pending_, std::make_shared<PcmBuffer>(format_, tapFrames)));
                    }
                }
            },
            [](const std::string&) {});
    }

    ~ServerMicrophone() override { stream_.reset(); }

    AudioFormat format() const override { return format_; }

private:
    std::unique_ptr<platform::audio::SoundServerConnection> connection_;
    AudioFormat format_;
    std::shared_ptr<PcmBuffer> pending_;  // the server's thread only
    std::unique_ptr<platform::audio::RecordStream> stream_;
};

}  // namespace

CallAudioEnvironment CallAudioEnvironment::system() {
    CallAudioEnvironment environment;
    environment.microphonePermission = [] {
        try {
            platform::audio::SoundServerConnection connection("Pilvar");
            return connection.defaultSourceSpec().has_value();
        } catch (const std::runtime_error&) {
            return false;
        }
    };
    environment.openMicrophone = [](MicrophoneInput::Tap tap) -> std::unique_ptr<MicrophoneInput> {
        return std::make_unique<ServerMicrophone>(std::move(tap));
    };
    environment.observeDeviceChanges = [](std::function<void()> changed) -> AnyCancellable {
        std::shared_ptr<platform::audio::SoundServerConnection> connection;
        try {
            connection = std::make_shared<platform::audio::SoundServerConnection>("Pilvar devices");
        } catch (const std::runtime_error&) {
            return std::make_shared<Cancellable>(nullptr);
        }
        connection->watch([changed](platform::audio::ServerEvent event, std::uint32_t) {
            if (event == platform::audio::ServerEvent::deviceChanged) changed();
        });
        return std::make_shared<Cancellable>([connection] { connection->watch(nullptr); });
    };
    return environment;
}

}  // namespace mnemix
