#include "platform/sound/SystemSound.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <QLoggingCategory>
#include <QThreadPool>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>

namespace platform {

namespace {

Q_LOGGING_CATEGORY(soundLog, "Pilvar.sound")

// One tone of a sound: its pitch and length, faded in and out so it does
// not click.
struct Tone {
    double hertz;
    double seconds;
};

void appendTone(std::vector<std::int16_t>& out, const Tone& tone, double volume) {
    const int count = static_cast<int>(tone.seconds * soundSampleRate);
    const int fade = std::min(count / 4, soundSampleRate / 200);
    for (int i = 0; i < count; ++i) {
        double envelope = 1.0;
        if (i < fade) envelope = static_cast<double>(i) / fade;
        if (i > count - fade) envelope = static_cast<double>(count - i) / fade;
        const double value = std::sin(2 * M_PI * tone.hertz * i / soundSampleRate) * envelope * volume;
        out.push_back(static_cast<std::int16_t>(std::lround(value * 32767)));
    }
}

struct MainloopFree {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextFree {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct StreamFree {
    void operator()(pa_stream* stream) const {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};

// A sound that takes longer than this is given up.
constexpr auto playLimit = std::chrono::seconds(5);

// Plays the samples on a connection of its own. Never starts a sound
// server: without a running one the sound is skipped.
bool play(const std::string& name, const std::vector<std::int16_t>& samples) {
    const auto deadline = std::chrono::steady_clock::now() + playLimit;
    std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
    if (!loop) return false;
    // Runs the loop without blocking until `done` holds; false on failure
    // or time-out.
    const auto runUntil = [&](const auto& done, const auto& failed) {
        while (!done()) {
            if (failed() || std::chrono::steady_clock::now() > deadline) return false;
            if (pa_mainloop_iterate(loop.get(), 0, nullptr) < 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    };
    std::unique_ptr<pa_context, ContextFree> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "Pilvar"));
    if (!context) return false;
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        qCDebug(soundLog, "sound %s not played: %s", name.c_str(),
                pa_strerror(pa_context_errno(context.get())));
        return false;
    }
    const auto contextReady = [&] { return pa_context_get_state(context.get()) == PA_CONTEXT_READY; };
    const auto contextFailed = [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())); };
    if (!runUntil(contextReady, contextFailed)) {
        qCDebug(soundLog, "sound %s not played: no sound server", name.c_str());
        return false;
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, soundSampleRate, 1};
    std::unique_ptr<pa_stream, StreamFree> stream(pa_stream_new(context.get(), name.c_str(), &spec, nullptr));
    if (!stream ||
        pa_stream_connect_playback(stream.get(), nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
        return false;
    const auto streamFailed = [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get())); };
    if (!runUntil([&] { return pa_stream_get_state(stream.get()) == PA_STREAM_READY; }, streamFailed))
        return false;
    const auto* bytes = reinterpret_cast<const char*>(samples.data());
    const std::size_t size = samples.size() * sizeof(std::int16_t);
    std::size_t written = 0;
    const auto allWritten = [&] {
        const std::size_t room = pa_stream_writable_size(stream.get());
        if (room > 0 && room != static_cast<std::size_t>(-1)) {
            const std::size_t n = std::min(room, size - written);
            if (pa_stream_write(stream.get(), bytes + written, n, nullptr, 0, PA_SEEK_RELATIVE) == 0)
                written += n;
        }
        return written == size;
    };
    if (!runUntil(allWritten, streamFailed)) return false;
    pa_operation* drain = pa_stream_drain(stream.get(), nullptr, nullptr);
    if (!drain) return false;
    const bool drained =
        runUntil([&] { return pa_operation_get_state(drain) != PA_OPERATION_RUNNING; }, streamFailed);
    pa_operation_unref(drain);
    return drained;
}

}  // namespace

std::vector<std::int16_t> soundSamples(const std::string& name) {
    std::vector<Tone> tones;
    if (name == "pause")
        tones = {{880, 0.07}, {0, 0.03}, {660, 0.09}};
    else if (name == "pause2")
        tones = {{660, 0.12}};
    else if (name == "like")
        tones = {{660, 0.06}, {0, 0.02}, {990, 0.09}};
    else if (name == "Tink")  // the alert of a failed start
        tones = {{1760, 0.08}};
    std::vector<std::int16_t> samples;
    for (const auto& tone : tones) appendTone(samples, tone, tone.hertz > 0 ? 0.25 : 0.0);
    return samples;
}

void playSystemSound(const std::string& name, std::function<void(bool)> done) {
    auto samples = soundSamples(name);
    if (samples.empty()) {
        qCDebug(soundLog, "no sound named %s", name.c_str());
        if (done) done(false);
        return;
    }
    QThreadPool::globalInstance()->start([name, samples = std::move(samples), done = std::move(done)] {
        const bool played = play(name, samples);
        if (done) done(played);
    });
}

}  // namespace platform
