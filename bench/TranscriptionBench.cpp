// Real-time factor of one transcription pass (seconds of work per second of
// audio) on an espeak-ng clip of "hello this is a test", beside whisper.cpp's
// own example program (whisper-cli, built from the same source tree by
// scripts/install-deps.sh) on the same clip, model and thread count, with
// greedy sampling as the pass uses. The speech model is the small one the
// tests make, unless $PILVAR_BENCH_SPEECH_MODEL names a ggml model file.
//   TranscriptionPass   our engine: the pass's parameters through the
//                       run-time loaded library (model loaded once)
//   WhisperCli          whisper-cli's own pass: its "total time" less its
//                       "load time", as it reports them (process start and
//                       model load excluded)
#include <benchmark/benchmark.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "AudioClips.h"
#include "BenchErrors.h"
#include "WhisperTestModels.h"
#include "calls/transcription/WhisperLibrary.h"

namespace {

namespace fs = std::filesystem;

int passThreads() {
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    return std::min(std::max(processors - 2, 1), 8);
}

struct Fixture {
    QTemporaryDir dir;
    fs::path model;
    fs::path wav;
    std::vector<float> clip;
    Fixture() {
        const fs::path root = dir.path().toStdString();
        if (const char* given = std::getenv("PILVAR_BENCH_SPEECH_MODEL"); given && *given) {
            model = given;
        } else {
            model = root / "ggml-test.bin";
            testsupport::makeSpeechModel(model);
        }
        clip = testsupport::spokenClip("hello this is a test", root / "spoken.wav");
        wav = root / "clip16k.wav";
        testsupport::writeWav(wav, clip, 16000);
    }
    double clipSeconds() const { return static_cast<double>(clip.size()) / 16000.0; }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void TranscriptionPass(benchmark::State& state) {
    auto& f = fixture();
    std::string error;
    auto asr = mnemix::whisper::makeAsrEngine(f.model.string(), &error);
    if (!asr || f.clip.empty()) {
        state.SkipWithError(asr ? "espeak-ng is missing" : error.c_str());
        return;
    }
    mnemix::AsrEngine::Params params;
    params.nThreads = passThreads();
    params.language = "en";
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(asr->full(params, f.clip.data(), static_cast<int>(f.clip.size())));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["RTF"] = seconds / static_cast<double>(state.iterations()) / f.clipSeconds();
    state.counters["clip_s"] = f.clipSeconds();
}

void WhisperCli(benchmark::State& state) {
    auto& f = fixture();
    const auto paths = mnemix::whisper::libraryPaths();
    std::string cli;
    for (const auto& lib : paths) {
        const auto candidate = fs::path(lib).parent_path().parent_path() / "bin" / "whisper-cli";
        if (fs::exists(candidate)) {
            cli = candidate.string();
            break;
        }
    }
    if (cli.empty() || f.clip.empty()) {
        state.SkipWithError("whisper-cli is not built; run scripts/install-deps.sh");
        return;
    }
    const QRegularExpression total("total time =\\s*([0-9.]+) ms"), load("load time =\\s*([0-9.]+) ms");
    double seconds = 0;
    for (auto _ : state) {
        QProcess process;
        process.start(
            QString::fromStdString(cli),
            {"-m", QString::fromStdString(f.model.string()), "-f", QString::fromStdString(f.wav.string()),
             "-t", QString::number(passThreads()), "-bs", "1", "-bo", "1", "-l", "en"});
        process.waitForFinished(600000);
        const QString log = QString::fromUtf8(process.readAllStandardError());
        const auto t = total.match(log), l = load.match(log);
        if (!t.hasMatch() || !l.hasMatch()) {
            state.SkipWithError("whisper-cli printed no timings");
            return;
        }
        seconds += (t.captured(1).toDouble() - l.captured(1).toDouble()) / 1000.0;
    }
    state.counters["RTF"] = seconds / static_cast<double>(state.iterations()) / f.clipSeconds();
    state.counters["clip_s"] = f.clipSeconds();
}

}  // namespace

BENCHMARK(TranscriptionPass)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(WhisperCli)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    return benchverdict::runBenchmarks(argc, argv);
}
