#include "calls/transcription/SpeechRecognizerCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "calls/transcription/AudioWriter.h"

namespace mnemix {

namespace {

constexpr int sampleRate = 16000;
constexpr int maxPromptTokens = 512;

// Hundredths of a second to samples, through whole milliseconds.
std::int64_t vadTimeToSamples(float hundredths) {
    const auto ms = static_cast<std::int64_t>(hundredths * 10);
    return ms * sampleRate / 1000;
}

std::string trimmedText(const char* text) {
    std::string s(text);
    const auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0, end = s.size();
    while (begin < end && isSpace(static_cast<unsigned char>(s[begin]))) ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(s[end - 1]))) --end;
    return s.substr(begin, end - begin);
}

// "[Music]", "(laughs)": the model's notes on non-speech.
bool isBracketed(const std::string& text) {
    if (text.size() < 2) return false;
    return (text.front() == '[' && text.back() == ']') || (text.front() == '(' && text.back() == ')');
}

int transcriptionThreads() {
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    return std::min(std::max(processors - 2, 1), 8);
}

}  // namespace

std::string debugAudioFileName(Date date) {
    const auto seconds = static_cast<std::time_t>(date.timeIntervalSince1970());
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[32];
    std::strftime(name, sizeof name, "%H-%M-%S", &local);
    return std::string(name) + ".m4a";
}

void SpeechRecognizerCore::printToStdout(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

SpeechRecognizerCore::SpeechRecognizerCore(std::unique_ptr<AsrEngine> asr, std::unique_ptr<VadEngine> vad,
                                           SpeechRecognizer::Mode mode, std::optional<double> silenceWarningDuration,
                                           bool debugAudio, std::weak_ptr<SpeechRecognizerDelegate> delegate,
                                           SpeakerSource speaker, LinePrinter print)
    : asr_(std::move(asr)),
      vad_(std::move(vad)),
      delegate_(std::move(delegate)),
      speaker_(std::move(speaker)),
      print_(std::move(print)),
      mode_(mode),
      incomingBuffer_(windowSamples),
      anchorDate_(Date::now()),
      vadBuffer_(windowSamples),
      silenceWarningDuration_(silenceWarningDuration),
      debugAudio_(debugAudio) {
    if (mode.kind == SpeechRecognizer::Mode::Kind::stream) processFrequency_ = mode.frequencyMs * sampleRate / 1000;
}

SpeechRecognizerCore::~SpeechRecognizerCore() = default;

void SpeechRecognizerCore::addAudio(const PcmBuffer& buffer, Date endTimestamp) {
    if (buffer.format().channelCount < 1) return;
    const int n = static_cast<int>(buffer.frameLength());
    const int size = static_cast<int>(incomingBuffer_.size());
    if (size < incomingBufferOffset_ + n)
        incomingBuffer_.resize(static_cast<std::size_t>(std::max(incomingBufferOffset_ + n, size * 3 / 2)), 0.0f);
    std::copy_n(buffer.channel(0), n, incomingBuffer_.begin() + incomingBufferOffset_);
    incomingBufferOffset_ += n;
    samplesSinceLastVAD_ += n;
    absoluteSampleOffset_ += n;
    // The last sample of the first buffer was captured at its end timestamp.
    if (anchorSample_ == 0) {
        anchorSample_ = absoluteSampleOffset_;
        anchorDate_ = endTimestamp;
    }
    if (samplesSinceLastVAD_ < processFrequency_) return;

    if (incomingBufferOffset_ > windowSamples) {
        print_("FORCE 30s TRANSCRIPTION");
        std::copy_n(incomingBuffer_.begin(), windowSamples, vadBuffer_.begin());
        deliver(transcribe(0, windowSamples, absoluteSampleOffset_ - incomingBufferOffset_, true));
        trim(windowSamples);
    }

    const int count = std::min(incomingBufferOffset_, windowSamples);
    const int windowStart = std::max(incomingBufferOffset_ - windowSamples, 0);
    std::copy_n(incomingBuffer_.begin() + windowStart, count, vadBuffer_.begin());
    const std::int64_t baseSample = absoluteSampleOffset_ - incomingBufferOffset_ + windowStart;
    runVoiceActivityPass(count, baseSample);
    samplesSinceLastVAD_ = 0;

    if (silenceWarningDuration_) {
        const double silence = static_cast<double>(samplesSinceLastVoiceDetected_) / 16000.0;
        if (silence >= *silenceWarningDuration_)
            if (auto delegate = delegate_.lock()) delegate->speechRecognizerSilenceWarning(silence);
    }
}

void SpeechRecognizerCore::runVoiceActivityPass(int count, std::int64_t baseSample) {
    // A window that does not start at the buffer's front ends at its end:
    // everything up to there is what the pass consumed.
    const int consumed = static_cast<int>(baseSample - (absoluteSampleOffset_ - incomingBufferOffset_)) + count;
    const auto segments = vad_->segments(vadBuffer_.data(), count, minSilenceDurationMs_);
    if (!segments) return;
    if (segments->empty()) {
        samplesSinceLastVoiceDetected_ += count;
        if (vadStatus_ == VADStatus::silence)
            trim(consumed);
        else
            vadStatus_ = VADStatus::silence;  // the stretch that just ended is looked at once more
        return;
    }

    currentSpeaker_ = speaker_ ? speaker_() : std::nullopt;
    print_("Speaker: " + currentSpeaker_.value_or("None"));
    vadStatus_ = VADStatus::speech;
    samplesSinceLastVoiceDetected_ = 0;

    const std::int64_t s0 = vadTimeToSamples(segments->front().start);
    const std::int64_t s1 = vadTimeToSamples(segments->back().end);
    const int regionStart = static_cast<int>(std::max<std::int64_t>(s0 - speechPadSamples, 0));
    const int regionEnd = static_cast<int>(std::min<std::int64_t>(s1 + speechPadSamples, count));
    const bool ended = s1 < count;
    if (mode_.kind == SpeechRecognizer::Mode::Kind::standard) {
        if (ended) {
            deliver(transcribe(regionStart, regionEnd - regionStart, baseSample, true));
            vadStatus_ = VADStatus::silence;
        }
    } else {
        deliver(transcribe(regionStart, regionEnd - regionStart, baseSample, ended));
        if (ended) vadStatus_ = VADStatus::silence;
    }
    if (vadStatus_ == VADStatus::silence) trim(consumed);
}

std::vector<SpeechRecognizer::CompletedSegment> SpeechRecognizerCore::transcribe(int start, int count,
                                                                                 std::int64_t baseSample,
                                                                                 bool isFinal) {
    if (count <= 0) return {};
    const bool stream = mode_.kind == SpeechRecognizer::Mode::Kind::stream;
    AsrEngine::Params params;
    params.nThreads = transcriptionThreads();
    params.stream = stream;
    if (stream) params.promptTokens = lastSegmentTokens_;
    params.language = std::string(whisperCode(language_));

    const int rc = asr_->full(params, vadBuffer_.data() + start, count);
    if (rc != 0) {
        print_("Result nonzero: " + std::to_string(rc));
        return {};
    }
    const int n = asr_->segmentCount();
    if (n <= 0) {
        print_("No segments detected");
        return {};
    }

    std::vector<SpeechRecognizer::CompletedSegment> result;
    for (int i = 0; i < n; ++i) {
        const char* raw = asr_->segmentText(i);
        if (!raw) return {};
        const std::string text = trimmedText(raw);
        // Only the note itself is dropped: the speech around it is real.
        if (isBracketed(text) || text.empty()) continue;
        const std::int64_t s = baseSample + start + asr_->segmentT0(i) * 160;
        const std::int64_t e = stream ? s + count : baseSample + start + asr_->segmentT1(i) * 160;
        result.push_back({text, dateOfSample(s), dateOfSample(e), currentSpeaker_, isFinal});
        if (stream && isFinal) {
            std::vector<std::int32_t> tokens(maxPromptTokens);
            const int got = asr_->tokenize(text, tokens.data(), maxPromptTokens);
            if (got >= 1)
                tokens.resize(static_cast<std::size_t>(std::min(got, maxPromptTokens)));
            else
                tokens.clear();
            lastSegmentTokens_ = std::move(tokens);
        }
    }
    if (debugAudio_ && !result.empty()) writeDebugAudio(vadBuffer_.data() + start, count, result.front().start);
    return result;
}

void SpeechRecognizerCore::deliver(const std::vector<SpeechRecognizer::CompletedSegment>& segments) {
    if (segments.empty()) return;
    if (auto delegate = delegate_.lock()) delegate->speechRecognizerDidProcessSegments(segments);
}

void SpeechRecognizerCore::trim(int consumed) {
    const int c = std::min(consumed, incomingBufferOffset_);
    const int keep = vadStatus_ == VADStatus::silence ? std::min(c, silenceContextSamples) : 0;
    const int drop = c - keep;
    if (drop <= 0) return;
    // Audio buffered after the consumed part stays behind the kept context.
    std::copy(incomingBuffer_.begin() + drop, incomingBuffer_.begin() + incomingBufferOffset_, incomingBuffer_.begin());
    incomingBufferOffset_ -= drop;
}

Date SpeechRecognizerCore::dateOfSample(std::int64_t sample) const {
    return anchorDate_.addingTimeInterval(static_cast<double>(sample - anchorSample_) / sampleRate);
}

void SpeechRecognizerCore::writeDebugAudio(const float* samples, int count, Date start) {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    const auto folder = delegate->debugOutputDirectory();
    if (!folder) return;
    auto buffer = std::make_shared<PcmBuffer>(workingAudioFormat, static_cast<std::size_t>(count));
    std::copy_n(samples, count, buffer->channel(0));
    buffer->setFrameLength(static_cast<std::size_t>(count));
    if (!debugWrites_) debugWrites_ = std::make_unique<DispatchQueue>("SpeechRecognizer.debugAudio");
    auto path = std::filesystem::path(*folder) / debugAudioFileName(start);
    debugWrites_->async([path = std::move(path), buffer = std::shared_ptr<const PcmBuffer>(std::move(buffer))] {
        AudioWriter writer(path);
        writer.write(buffer);
    });
}

}  // namespace mnemix
