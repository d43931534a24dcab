#include "calls/monitor/CallRecorder.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "calls/core/CallDatabase.h"
#include "calls/monitor/AudioConverter.h"
#include "calls/transcription/AudioWriter.h"
#include "common/ExceptionCatcher.h"
#include "common/MainThread.h"
#include "common/OpTask.h"
#include "sql/DatabasePool.h"

namespace mnemix {

namespace {

// 60.0, 0.5: as the platform prints a Double.
std::string decimalText(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

void afterDelay(double seconds, std::function<void()> task) {
    QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(), std::move(task));
}

}  // namespace

std::string CallRecorder::AudioSource::id() const {
    switch (kind) {
        case Kind::app:
            return std::to_string(pid);
        case Kind::microphone:
            return "Microphone";
        case Kind::allApps:
            return "All Apps";
    }
    return {};
}

std::string CallRecorder::AudioSource::displayName() const {
    return kind == Kind::app ? name : id();
}

std::shared_ptr<CallRecorder> CallRecorder::create(std::filesystem::path directory, std::int64_t callID,
                                                   std::shared_ptr<sql::DatabasePool> db, int, int,
                                                   CallAudioEnvironment environment) {
    return std::make_shared<CallRecorder>(Key{}, std::move(directory), callID, std::move(db),
                                          std::move(environment));
}

CallRecorder::CallRecorder(Key, std::filesystem::path directory, std::int64_t callID,
                           std::shared_ptr<sql::DatabasePool> db, CallAudioEnvironment environment)
    : directory_(std::move(directory)),
      callID_(callID),
      db_(std::move(db)),
      environment_(std::move(environment)),
      audioEngine_(std::make_unique<AudioEngine>()) {
    std::error_code ec;
    if (!std::filesystem::exists(directory_, ec)) std::filesystem::create_directories(directory_, ec);
}

CallRecorder::~CallRecorder() {
    if (configurationReset_) configurationReset_->store(true);
    audioEngine_->stop();
    microphone_.reset();
    processRecorder_.reset();
    aecQueue_.sync([this] { echoCanceller_.freeInstance(); });
}

std::string CallRecorder::modelPath() const {
    if (transcriptionModel == SpeechRecognizer::Model::small) return defaultModelPath().value_or("");
    return (directory_.parent_path() / "Models" / std::string(modelName(transcriptionModel))).string();
}

// MARK: start

void CallRecorder::startRecording(std::vector<AudioSource> sources,
                                  std::optional<double> silenceWarningDuration,
                                  std::function<void(std::exception_ptr)> completion) {
    std::string names = "[";
    for (std::size_t i = 0; i < sources.size(); ++i)
        names += (i ? ", \"" : "\"") + sources[i].displayName() + "\"";
    names += "]";
    qCInfo(cmLog(), "CallRecorder.startRecording with sources: %s", names.c_str());

    audioSources.clear();
    for (const auto& source : sources)
        if (std::find(audioSources.begin(), audioSources.end(), source) == audioSources.end())
            audioSources.push_back(source);
    silenceWarningDuration_ = silenceWarningDuration;
    startCompletion_ = std::move(completion);
    startSources_ = std::move(sources);

    std::weak_ptr<CallRecorder> weak = weak_from_this();
    retrying(
        3, 0.5,
        [weak] {
            if (auto self = weak.lock()) self->resetAudioEngine(self->startSources_, false);
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) self->continueStart(error);
        });
}

void CallRecorder::continueStart(std::exception_ptr error) {
    auto completion = std::exchange(startCompletion_, nullptr);
    auto fail = [&](std::exception_ptr e) {
        if (completion) completion(e);
    };
    if (error) return fail(error);
    writingAudio_ = isSavingAudio.get();
    if (isSavingAudio) audioWriter_.set(std::make_shared<AudioWriter>(directory_ / "audio.m4a"));
    if (isTranscribing) {
        // Without a recognizer (no model file, or none installed) the call
        // is still recorded: losing its audio over the transcript would
        // lose what the user asked to keep.
        try {
            setupSpeechRecognizer(silenceWarningDuration_);
        } catch (...) {
            qCWarning(cmLog(), "CallRecorder cannot transcribe, recording audio only: %s",
                      errorText(std::current_exception()).c_str());
        }
        micVAD_.set(AudioStreamVAD::create());
        systemAudioVAD_.set(AudioStreamVAD::create());
    }
    std::weak_ptr<CallRecorder> weak = weak_from_this();
    audioEngine_->installTap([weak](std::shared_ptr<const PcmBuffer> buffer) {
        runOnMain([weak, buffer = std::move(buffer)] {
            if (auto self = weak.lock()) self->handleMixedBuffer(buffer);
        });
    });
    setupSettingObservers();
    try {
        ExceptionCatcher::catch_([this] { startAudioEngine(); });
    } catch (...) {
        return fail(std::current_exception());
    }
    isRecording = true;
    didFinalizeRecording_ = false;
    // Only our devices' events reach here, not another component's engine.
    audioEngineObserver_ = environment_.observeDeviceChanges([weak] {
        runOnMain([weak] {
            if (auto self = weak.lock(); self && self->isRecording) self->handleConfigurationChange();
        });
    });
    if (completion) completion(nullptr);
}

void CallRecorder::retrying(int maxRetries, double delay, Operation operation, Done done,
                            std::shared_ptr<std::atomic<bool>> cancelled) {
    struct Attempt : std::enable_shared_from_this<Attempt> {
        int left = 0;
        double delay = 0;
        Operation operation;
        Done done;
        std::shared_ptr<std::atomic<bool>> cancelled;

        void run() {
            if (cancelled && cancelled->load()) {
                done(std::make_exception_ptr(std::runtime_error("cancelled")));
                return;
            }
            try {
                operation();
            } catch (...) {
                auto error = std::current_exception();
                if (left == 0) {
                    done(error);
                    return;
                }
                --left;
                qCWarning(cmLog(), "CallRecorder.retrying() function did throw error: %s",
                          errorText(error).c_str());
                qCInfo(cmLog(), "CallRecorder.retrying() will retry after delay: %fs", delay);
                afterDelay(delay, [self = shared_from_this()] { self->run(); });
                return;
            }
            done(nullptr);
        }
    };
    auto attempt = std::make_shared<Attempt>();
    attempt->left = maxRetries;
    attempt->delay = delay;
    attempt->operation = std::move(operation);
    attempt->done = std::move(done);
    attempt->cancelled = std::move(cancelled);
    attempt->run();
}

// MARK: stop

void CallRecorder::stopRecording(std::function<void()> completion) {
    qCInfo(cmLog(), "CallRecorder.stopRecording()");
    if (!isRecording) {
        if (didFinalizeRecording_) {
            qCInfo(cmLog(), "CallRecorder.stopRecording() already finished; returning");
            if (completion) completion();
            return;
        }
        qCInfo(cmLog(), "CallRecorder.stopRecording() is waiting");
        auto resume = std::make_shared<std::function<void()>>(std::move(completion));
        std::weak_ptr<CallRecorder> weak = weak_from_this();
        finalizationObserver_ = didFinalizeRecording_.stream().subscribe([weak, resume](const bool& done) {
            if (!done || !*resume) return;
            qCInfo(cmLog(), "CallRecorder.stopRecording() returning after wait");
            auto call = std::exchange(*resume, nullptr);
            // The observation ends with the waiter, after this delivery.
            runOnMain([weak] {
                if (auto self = weak.lock()) self->finalizationObserver_.reset();
            });
            call();
        });
        return;
    }
    audioEngineObserver_.reset();
    if (configurationReset_) configurationReset_->store(true);
    isRecording = false;
    qCInfo(cmLog(), "CallRecorder.stopRecording() START");
    if (processRecorder_) processRecorder_->stopRecording();
    // The rest runs as a later main-thread task, so a stop asked meanwhile
    // waits for this one.
    std::weak_ptr<CallRecorder> weak = weak_from_this();
    runOnMain([weak, completion = std::move(completion)] {
        if (auto self = weak.lock()) self->finishStop();
        if (completion) completion();
    });
}

void CallRecorder::finishStop() {
    stopAudioGraph();
    audioWriter_.set(nullptr);
    settingObservers_.clear();
    didFinalizeRecording_ = true;
    speechRecognizer_.set(nullptr);
    micVAD_.set(nullptr);
    systemAudioVAD_.set(nullptr);
    qCInfo(cmLog(), "CallRecorder.stopRecording() FINISH");
}

void CallRecorder::updateHostInfo(std::optional<std::string> host) {
    if (auto recognizer = speechRecognizer_.get()) recognizer->updateHostInfo(std::move(host));
}

// MARK: graph

void CallRecorder::resetAudioEngine(const std::vector<AudioSource>& sources, bool startEngine) {
    qCInfo(cmLog(), "CallRecorder.resetAudioEngine() START");
    ExceptionCatcher::catch_([this] { tearDownAudioGraph(); });
    bool hasMicrophone = false, hasOther = false;
    for (const auto& source : sources)
        (source.kind == AudioSource::Kind::microphone ? hasMicrophone : hasOther) = true;
    echoCancellationEnabled_ = hasMicrophone && hasOther;
    for (const auto& source : sources) {
        if (source.kind == AudioSource::Kind::microphone) {
            if (environment_.microphonePermission && environment_.microphonePermission()) {
                ExceptionCatcher::catch_([this] { setupMicrophone(echoCancellationEnabled_); });
            } else {
                qCWarning(cmLog(), "Warning: microphone permission has not been granted!");
            }
            continue;
        }
        auto player = std::make_shared<AudioPlayerNode>();
        playerNode_.set(player);
        audioEngine_->attach(player);
        if (isRecording && processRecorder_) continue;
        if (processRecorder_) processRecorder_->stopRecording();
        std::optional<std::int32_t> pid;
        if (source.kind == AudioSource::Kind::app) pid = source.pid;
        processRecorder_ = std::make_unique<ProcessRecorder>(pid, weak_from_this());
        processRecorder_->startRecording();
    }
    if (startEngine) ExceptionCatcher::catch_([this] { tapMixerAndStartEngine(); });
    qCInfo(cmLog(), "CallRecorder.resetAudioEngine() FINISH");
}

void CallRecorder::tearDownAudioGraph() {
    audioEngine_->removeTap();
    microphone_.reset();
    playerNode_.set(nullptr);
    micConverterNode_.set(nullptr);
    micDirectNode_.set(nullptr);
    aecQueue_.sync([this] { echoCanceller_.freeInstance(); });
    audioEngine_->stop();
    audioEngine_ = std::make_unique<AudioEngine>();
}

void CallRecorder::setupMicrophone(bool echoCancellation) {
    if (echoCancellation) aecQueue_.sync([this] { echoCanceller_.createInstance(); });
    std::weak_ptr<CallRecorder> weak = weak_from_this();
    // The converted path is the usual one; the format is known only once
    // the source is open, so the tap picks the path per buffer.
    auto direct = std::make_shared<std::atomic<bool>>(false);
    microphone_ = environment_.openMicrophone(
        [weak, direct, echoCancellation](std::shared_ptr<const PcmBuffer> buffer) {
            auto self = weak.lock();
            if (!self) return;
            if (direct->load())
                self->handleDirectMicrophoneBuffer(std::move(buffer));
            else
                self->processMicrophoneBuffer(std::move(buffer), echoCancellation);
        });
    const AudioFormat input = microphone_->format();
    if (input == workingAudioFormat) {
        // Already the working format: straight into the mix, no converter
        // and no canceller for the microphone.
        auto node = std::make_shared<AudioPlayerNode>();
        audioEngine_->attach(node);
        micDirectNode_.set(node);
        direct->store(true);
        return;
    }
    micConverter_.set(std::make_shared<AudioConverter>(input, workingAudioFormat));
    auto node = std::make_shared<AudioPlayerNode>();
    audioEngine_->attach(node);
    micConverterNode_.set(node);
}

void CallRecorder::tapMixerAndStartEngine() {
    std::weak_ptr<CallRecorder> weak = weak_from_this();
    audioEngine_->installTap([weak](std::shared_ptr<const PcmBuffer> buffer) {
        runOnMain([weak, buffer = std::move(buffer)] {
            if (auto self = weak.lock()) self->handleMixedBuffer(buffer);
        });
    });
    startAudioEngine();
}

void CallRecorder::startAudioEngine() {
    audioEngine_->start();
    for (auto node : {playerNode_.get(), micConverterNode_.get(), micDirectNode_.get()})
        if (node) node->play();
}

void CallRecorder::stopAudioGraph() {
    for (auto node : {playerNode_.get(), micConverterNode_.get(), micDirectNode_.get()})
        if (node) node->stop();
    audioEngine_->removeTap();
    microphone_.reset();
    audioEngine_->stop();
    // Work already queued finishes first; later work finds no instance.
    aecQueue_.sync([this] { echoCanceller_.freeInstance(); });
}

// MARK: audio threads

void CallRecorder::handleDirectMicrophoneBuffer(std::shared_ptr<const PcmBuffer> buffer) {
    if (auto node = micDirectNode_.get()) node->schedule(*buffer);
    if (auto vad = micVAD_.get()) {
        const bool voice = vad->processBuffer(*buffer, true);
        if (auto recognizer = speechRecognizer_.get()) recognizer->setMicrophoneVoiceDetected(voice);
    }
}

void CallRecorder::processMicrophoneBuffer(std::shared_ptr<const PcmBuffer> buffer, bool echoCancellation) {
    std::weak_ptr<CallRecorder> weak = weak_from_this();
    aecQueue_.async([weak, buffer = std::move(buffer), echoCancellation] {
        auto self = weak.lock();
        if (!self) return;
        auto converter = self->micConverter_.get();
        auto node = self->micConverterNode_.get();
        if (!converter || !node) return;
        const std::size_t capacity =
            EchoCanceller::convertedCapacity(buffer->frameLength(), buffer->format().sampleRate);
        if (capacity == 0) return;
        auto output = std::make_shared<PcmBuffer>(workingAudioFormat, capacity);
        if (!converter->convert(*buffer, *output)) return;
        if (echoCancellation) self->echoCanceller_.processNearEnd(output->channel(0), output->frameLength());
        node->schedule(*output);
        if (auto vad = self->micVAD_.get()) {
            const bool voice = vad->processBuffer(*output, true);
            if (auto recognizer = self->speechRecognizer_.get())
                recognizer->setMicrophoneVoiceDetected(voice);
        }
    });
}

void CallRecorder::processRecorderDidCaptureBuffer(std::shared_ptr<const PcmBuffer> buffer) {
    if (auto node = playerNode_.get()) node->schedule(*buffer);
    if (auto vad = systemAudioVAD_.get()) {
        const bool voice = vad->processBuffer(*buffer, false);
        if (auto recognizer = speechRecognizer_.get()) recognizer->setSystemAudioVoiceDetected(voice);
    }
    if (echoCancellationEnabled_) {
        std::weak_ptr<CallRecorder> weak = weak_from_this();
        aecQueue_.async([weak, buffer = std::move(buffer)] {
            if (auto self = weak.lock())
                self->echoCanceller_.bufferFarEnd(buffer->channel(0), buffer->frameLength());
        });
    }
}

void CallRecorder::handleMixedBuffer(std::shared_ptr<const PcmBuffer> buffer) {
    if (auto recognizer = speechRecognizer_.get()) recognizer->addAudio(buffer, Date::now());
    if (!writingAudio_) return;
    if (auto writer = audioWriter_.get()) writer->write(buffer);
}

// MARK: failures and settings

void CallRecorder::processRecorderDidStopWithError() {
    qCInfo(cmLog(), "Will reset ProcessRecorder after receiving SCStream.didStopWithError()");
    std::weak_ptr<CallRecorder> weak = weak_from_this();
    runOnMain([weak] {
        afterDelay(3.0, [weak] {
            if (auto self = weak.lock()) self->resetProcessRecorder();
        });
    });
}

void CallRecorder::resetProcessRecorder() {
    for (const auto& source : audioSources) {
        if (source.kind == AudioSource::Kind::microphone) continue;
        if (processRecorder_) processRecorder_->stopRecording();
        std::optional<std::int32_t> pid;
        if (source.kind == AudioSource::Kind::app) pid = source.pid;
        processRecorder_ = std::make_unique<ProcessRecorder>(pid, weak_from_this());
        try {
            processRecorder_->startRecording();
        } catch (const std::exception& error) {
            qCInfo(cmLog(), "Error setting up ProcessRecorder: %s", error.what());
            return;
        }
    }
}

void CallRecorder::handleConfigurationChange() {
    qCInfo(cmLog(), "CallRecorder detected AVAudioEngine configuration change. Will reset audio engine.");
    if (configurationReset_) configurationReset_->store(true);
    configurationReset_ = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<CallRecorder> weak = weak_from_this();
    retrying(
        3, 0.5,
        [weak] {
            if (auto self = weak.lock()) self->resetAudioEngine(self->audioSources, self->isRecording);
        },
        [](std::exception_ptr) {}, configurationReset_);
}

void CallRecorder::setupSpeechRecognizer(std::optional<double> silenceWarningDuration) {
    auto recognizer =
        SpeechRecognizer::create(modelPath(), SpeechRecognizer::Mode::standard(), silenceWarningDuration,
                                 transcriptionDebugEnabled, weak_from_this());
    // A recognizer starts in English and the language observer only hears
    // later changes: the language chosen before it existed goes to it now.
    recognizer->setLanguage(language.get());
    speechRecognizer_.set(std::move(recognizer));
}

void CallRecorder::setupSettingObservers() {
    settingObservers_.clear();
    std::weak_ptr<CallRecorder> weak = weak_from_this();
    settingObservers_.push_back(removeDuplicates(isSavingAudio.stream()).subscribe([weak](const bool& save) {
        auto self = weak.lock();
        if (!self) return;
        // The writer stays for the rest of the call: a new one would replace
        // the file and lose the audio written before saving was turned off.
        if (save && !self->audioWriter_.get())
            self->audioWriter_.set(std::make_shared<AudioWriter>(self->directory_ / "audio.m4a"));
        self->writingAudio_ = save;
    }));
    settingObservers_.push_back(removeDuplicates(isTranscribing.stream()).subscribe([weak](const bool& on) {
        runOnMain([weak, on] {
            auto self = weak.lock();
            if (!self) return;
            if (on && !self->speechRecognizer_.get()) {
                try {
                    self->setupSpeechRecognizer(self->silenceWarningDuration_);
                } catch (const std::exception&) {
                }
            } else if (!on && self->speechRecognizer_.get()) {
                self->speechRecognizer_.set(nullptr);
            }
        });
    }));
    settingObservers_.push_back(
        removeDuplicates(language.stream()).subscribe([weak](const SpeechRecognizer::Language& value) {
            if (auto self = weak.lock())
                if (auto recognizer = self->speechRecognizer_.get()) recognizer->setLanguage(value);
        }));
    settingObservers_.push_back(
        removeDuplicates(transcriptionDebugEnabled.stream()).subscribe([weak](const bool& value) {
            if (auto self = weak.lock())
                if (auto recognizer = self->speechRecognizer_.get()) recognizer->setDebugAudioEnabled(value);
        }));
}

// MARK: recognizer

void CallRecorder::speechRecognizerDidProcessSegments(
    const std::vector<SpeechRecognizer::CompletedSegment>& segments) {
    if (segments.empty()) return;
    std::weak_ptr<CallRecorder> weak = weak_from_this();
    runOnMain([weak, segments] {
        if (auto self = weak.lock()) self->writeSegments(segments);
    });
}

void CallRecorder::writeSegments(const std::vector<SpeechRecognizer::CompletedSegment>& segments) {
    if (!db_) return;
    // A segment whose utterance has not ended is replaced by the next
    // delivery, so the transcript holds each utterance once.
    auto replaced = std::exchange(provisionalRows_, {});
    try {
        provisionalRows_ = db_->write([&](sql::Database& db) {
            std::vector<std::int64_t> provisional;
            for (std::int64_t id : replaced) {
                try {
                    db.execute("DELETE FROM TranscriptionSegment WHERE id = ?", {id});
                } catch (const std::exception&) {
                }
            }
            for (const auto& segment : segments) {
                TranscriptionSegment row(callID_, segment.start, segment.end, segment.text, segment.speaker);
                try {
                    db.inSavepoint([&](sql::Database& d) { row.insert(d); });
                    if (!segment.isFinal) provisional.push_back(db.lastInsertedRowID());
                } catch (const std::exception&) {
                }
            }
            return provisional;
        });
    } catch (const std::exception&) {
    }
}

void CallRecorder::speechRecognizerSilenceWarning(double silenceDuration) {
    std::printf("Received VAD silence warning of duration: %s\n", decimalText(silenceDuration).c_str());
    std::fflush(stdout);
    if (auto d = delegate.lock()) d->silenceDetectedWarning();
    if (auto recognizer = speechRecognizer_.get()) recognizer->setSilenceWarningDuration(300.0);
}

std::optional<std::string> CallRecorder::debugOutputDirectory() {
    return directory_.string();
}

}  // namespace mnemix
