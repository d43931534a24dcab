#pragma once

// Programs that play into the rig's sound server: tone players on the
// default output (the call application's side) and the virtual microphone.
#include <QProcess>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AudioClips.h"
#include "calls/core/CallDatabase.h"
#include "calls/transcription/SpeechRecognizer.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"

namespace calltest {

// Stands in for the whisper recognizer: remembers what reaches it and lets
// the test deliver segments.
class FakeRecognizer : public mnemix::SpeechRecognizer {
public:
    explicit FakeRecognizer(std::weak_ptr<mnemix::SpeechRecognizerDelegate> delegate)
        : delegate(std::move(delegate)) {}
    void addAudio(std::shared_ptr<const mnemix::PcmBuffer> buffer, mnemix::Date) override {
        std::lock_guard lock(mutex);
        frames.push_back(buffer->frameLength());
    }
    void setMicrophoneVoiceDetected(bool) override {}
    void setSystemAudioVoiceDetected(bool) override {}
    void setLanguage(Language language) override {
        std::lock_guard lock(mutex);
        languages.push_back(std::string(mnemix::languageRawValue(language)));
    }
    void setDebugAudioEnabled(bool) override {}
    void setSilenceWarningDuration(std::optional<double> seconds) override { threshold = seconds; }
    void updateHostInfo(std::optional<std::string>) override {}

    std::weak_ptr<mnemix::SpeechRecognizerDelegate> delegate;
    std::mutex mutex;
    std::vector<std::size_t> frames;
    std::vector<std::string> languages;
    std::optional<double> threshold;
};

// A migrated extras.db in `folder`.
inline std::shared_ptr<mnemix::sql::DatabasePool> openExtrasDb(const std::string& folder) {
    mnemix::sql::DatabaseMigrator migrator;
    mnemix::CallMonitorDataModel::migrate(migrator);
    auto db = mnemix::sql::DatabasePool::open(folder + "/extras.db");
    migrator.migrate(*db);
    return db;
}

inline std::string micSink() {
    const char* sink = std::getenv("PILVAR_TEST_MIC_SINK");
    return sink ? sink : "";
}

// A program playing `wav` on `device` (the default output when empty) until
// it ends or the player goes.
class Player {
public:
    Player(const std::filesystem::path& wav, const std::string& device = {}, double startDelay = 0) {
        process_ = std::make_unique<QProcess>();
        QString command = "exec paplay";
        if (!device.empty()) command += " --device=" + QString::fromStdString(device);
        command += " '" + QString::fromStdString(wav.string()) + "'";
        if (startDelay > 0) command = QString("sleep %1; ").arg(startDelay) + command;
        process_->start("sh", {"-c", command});
        process_->waitForStarted(testsupport::hangGuardMs);
    }
    ~Player() {
        process_->kill();
        process_->waitForFinished(testsupport::hangGuardMs);
    }
    std::int32_t pid() const { return static_cast<std::int32_t>(process_->processId()); }
    // Seen once the event loop has run past the player's end.
    bool ended() const { return process_->state() == QProcess::NotRunning; }

private:
    std::unique_ptr<QProcess> process_;
};

// A tone file of `seconds` at 16 kHz.
inline std::filesystem::path toneFile(const std::filesystem::path& folder, double frequency,
                                      double seconds = 60) {
    const auto path = folder / ("tone-" + std::to_string(static_cast<int>(frequency)) + ".wav");
    testsupport::writeWav(path, testsupport::sine(frequency, seconds, 16000, 0.4f), 16000);
    return path;
}

// Removes the `frequency` tone (a notch with zeros on it) and returns the
// mean energy of what is left.
inline double energyBesideTone(const std::vector<float>& samples, double frequency, int rate = 16000) {
    const double c = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double sum = 0;
    for (std::size_t i = 2; i < samples.size(); ++i) {
        const double y = samples[i] - c * samples[i - 1] + samples[i - 2];
        sum += y * y;
    }
    return samples.size() > 2 ? sum / static_cast<double>(samples.size() - 2) : 0.0;
}

}  // namespace calltest
