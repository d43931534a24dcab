#include "calls/transcription/WhisperLibrary.h"

#include <dlfcn.h>
#include <whisper.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "calls/transcription/SpeechRecognizerCore.h"
#include "calls/transcription/StreamVoiceDetector.h"
#include "calls/transcription/TranscribingRecognizer.h"

namespace mnemix::whisper {

namespace {

// The entry points used, typed from the library's own header.
struct Api {
#define PILVAR_WHISPER_FUNCTIONS(X)                                                                      \
    X(whisper_init_from_file_with_params)                                                                \
    X(whisper_context_default_params) X(whisper_free) X(whisper_log_set) X(whisper_full_default_params) \
    X(whisper_full) X(whisper_full_n_segments) X(whisper_full_get_segment_text)                         \
    X(whisper_full_get_segment_t0) X(whisper_full_get_segment_t1) X(whisper_tokenize)                  \
    X(whisper_vad_default_context_params) X(whisper_vad_init_from_file_with_params) X(whisper_vad_free) \
    X(whisper_vad_default_params) X(whisper_vad_detect_speech) X(whisper_vad_n_probs) X(whisper_vad_probs) \
    X(whisper_vad_segments_from_samples) X(whisper_vad_segments_n_segments)                             \
    X(whisper_vad_segments_get_segment_t0) X(whisper_vad_segments_get_segment_t1)                       \
    X(whisper_vad_free_segments)
#define PILVAR_DECLARE(name) decltype(&::name) name = nullptr;
    PILVAR_WHISPER_FUNCTIONS(PILVAR_DECLARE)
#undef PILVAR_DECLARE
};

std::mutex loadMutex;
Api* loadedApi = nullptr;  // never unloaded: contexts may outlive any owner

const Api& api() { return *loadedApi; }

void silentLog(ggml_log_level, const char*, void*) {}

class WhisperAsr : public AsrEngine {
public:
    explicit WhisperAsr(whisper_context* context) : context_(context) {}
    ~WhisperAsr() override { api().whisper_free(context_); }

    int full(const Params& p, const float* samples, int count) override {
        auto params = api().whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.n_threads = p.nThreads;
        params.translate = false;
        params.print_special = false;
        params.print_progress = false;
        params.print_realtime = false;
        params.print_timestamps = false;
        if (p.stream) {
            params.no_context = true;
            params.single_segment = true;
            if (!p.promptTokens.empty()) {
                params.prompt_tokens = p.promptTokens.data();
                params.prompt_n_tokens = static_cast<int>(p.promptTokens.size());
            }
        } else {
            params.no_context = false;
            params.single_segment = false;
            params.entropy_thold = 2.8f;
            params.n_max_text_ctx = 64;
        }
        params.language = p.language.c_str();
        return api().whisper_full(context_, params, samples, count);
    }
    int segmentCount() override { return api().whisper_full_n_segments(context_); }
    const char* segmentText(int index) override { return api().whisper_full_get_segment_text(context_, index); }
    std::int64_t segmentT0(int index) override { return api().whisper_full_get_segment_t0(context_, index); }
    std::int64_t segmentT1(int index) override { return api().whisper_full_get_segment_t1(context_, index); }
    int tokenize(const std::string& text, std::int32_t* tokens, int maxTokens) override {
        return api().whisper_tokenize(context_, text.c_str(), tokens, maxTokens);
    }

private:
    whisper_context* context_;
};

class WhisperVad : public VadEngine {
public:
    explicit WhisperVad(whisper_vad_context* context) : context_(context) {}
    ~WhisperVad() override { api().whisper_vad_free(context_); }

    std::optional<std::vector<Segment>> segments(const float* samples, int count, int minSilenceDurationMs) override {
        auto params = api().whisper_vad_default_params();
        params.min_silence_duration_ms = minSilenceDurationMs;
        auto* found = api().whisper_vad_segments_from_samples(context_, params, samples, count);
        if (!found) return std::nullopt;
        std::vector<Segment> result;
        const int n = api().whisper_vad_segments_n_segments(found);
        for (int i = 0; i < n; ++i)
            result.push_back({api().whisper_vad_segments_get_segment_t0(found, i),
                              api().whisper_vad_segments_get_segment_t1(found, i)});
        api().whisper_vad_free_segments(found);
        return result;
    }

    std::optional<std::vector<float>> probabilities(const float* samples, int count) override {
        if (!api().whisper_vad_detect_speech(context_, samples, count)) return std::nullopt;
        const int n = api().whisper_vad_n_probs(context_);
        const float* probs = api().whisper_vad_probs(context_);
        if (!probs || n < 1) return std::vector<float>{};
        return std::vector<float>(probs, probs + n);
    }

private:
    whisper_vad_context* context_;
};

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

std::vector<std::string> libraryPaths() {
    if (const char* path = std::getenv("PILVAR_WHISPER_LIB"); path && *path) return {path};
    std::vector<std::string> paths;
    std::filesystem::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        cache = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        cache = std::filesystem::path(home) / ".cache";
    if (!cache.empty())
        paths.push_back((cache / "pilvar" / "whisper.cpp-" PILVAR_WHISPER_VERSION / "lib" / "libwhisper.so").string());
    if (paths.empty() || paths.front() != PILVAR_WHISPER_BUILD_LIB) paths.push_back(PILVAR_WHISPER_BUILD_LIB);
    return paths;
}

bool loadLibrary(std::string* error) {
    std::lock_guard lock(loadMutex);
    if (loadedApi) return true;
    void* handle = nullptr;
    std::string path, reasons;
    for (const auto& candidate : libraryPaths()) {
        handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            path = candidate;
            break;
        }
        const char* reason = dlerror();
        reasons += (reasons.empty() ? "" : "; ") + std::string(reason ? reason : candidate + ": cannot load");
    }
    if (!handle) {
        setError(error, "whisper.cpp is not installed (" + reasons + "); scripts/install-deps.sh builds it");
        return false;
    }
    auto api = std::make_unique<Api>();
#define PILVAR_RESOLVE(name)                                                                       \
    api->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                         \
    if (!api->name) {                                                                              \
        setError(error, "whisper.cpp at " + path + " lacks " #name ", another version than " PILVAR_WHISPER_VERSION); \
        dlclose(handle);                                                                           \
        return false;                                                                              \
    }
    PILVAR_WHISPER_FUNCTIONS(PILVAR_RESOLVE)
#undef PILVAR_RESOLVE
    // whisper.cpp's own logging stays quiet in this process.
    api->whisper_log_set(silentLog, nullptr);
    loadedApi = api.release();
    return true;
}

std::unique_ptr<AsrEngine> makeAsrEngine(const std::string& modelPath, std::string* error) {
    if (!loadLibrary(error)) return nullptr;
    auto params = api().whisper_context_default_params();
    params.use_gpu = false;
    auto* context = api().whisper_init_from_file_with_params(modelPath.c_str(), params);
    if (!context) {
        setError(error, "cannot load the speech model " + modelPath);
        return nullptr;
    }
    return std::make_unique<WhisperAsr>(context);
}

std::unique_ptr<VadEngine> makeVadEngine(const std::string& modelPath, bool useGpu, std::string* error) {
    if (!loadLibrary(error)) return nullptr;
    if (modelPath.empty()) {
        setError(error, "the voice model ggml-silero-v5.1.2.bin is not among the resources (" + resourcesFolder() + ")");
        return nullptr;
    }
    auto params = api().whisper_vad_default_context_params();
    params.use_gpu = useGpu;
    auto* context = api().whisper_vad_init_from_file_with_params(modelPath.c_str(), params);
    if (!context) {
        setError(error, "cannot load the voice model " + modelPath);
        return nullptr;
    }
    return std::make_unique<WhisperVad>(context);
}

std::string voiceModelPath() {
    const auto path = std::filesystem::path(resourcesFolder()) / "ggml-silero-v5.1.2.bin";
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) ? path.string() : std::string();
}

void installTranscription() {
    SpeechRecognizer::setFactory([](const std::string& modelPath, SpeechRecognizer::Mode mode,
                                    std::optional<double> silenceWarningDuration, bool debugAudio,
                                    std::weak_ptr<SpeechRecognizerDelegate> delegate)
                                     -> std::shared_ptr<SpeechRecognizer> {
        std::string error;
        auto asr = makeAsrEngine(modelPath, &error);
        auto vad = asr ? makeVadEngine(voiceModelPath(), true, &error) : nullptr;
        if (!asr || !vad) {
            std::printf("SpeechRecognizer: %s\n", error.c_str());
            return nullptr;
        }
        return TranscribingRecognizer::make(std::move(asr), std::move(vad), mode, silenceWarningDuration, debugAudio,
                                            std::move(delegate));
    });
    AudioStreamVAD::setFactory([]() -> std::shared_ptr<AudioStreamVAD> {
        std::string error;
        auto vad = makeVadEngine(voiceModelPath(), true, &error);
        if (!vad) {
            std::printf("AudioStreamVAD: %s\n", error.c_str());
            return nullptr;
        }
        return std::make_shared<StreamVoiceDetector>(std::move(vad));
    });
}

}  // namespace mnemix::whisper
