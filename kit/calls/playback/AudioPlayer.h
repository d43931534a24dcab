#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace mnemix {

// Plays one audio file at a time: play and pause through the rate, exact
// seeks, the time played, and the current file's duration and status once
// they are known. Main thread; the observer hears of changes there.
class AudioPlayer {
public:
    enum class ItemStatus { unknown, readyToPlay, failed };
    struct Observer {
        std::function<void(float rate)> rateChanged;
        // NaN until the file's length is known.
        std::function<void(double seconds)> durationChanged;
        std::function<void(ItemStatus status)> statusChanged;
    };

    virtual ~AudioPlayer() = default;

    virtual void setObserver(Observer observer) = 0;
    // The file to play from its start; none empties the player. The rate
    // stays as it was.
    virtual void replaceCurrentItem(std::optional<std::filesystem::path> file) = 0;
    virtual double itemDuration() const = 0;
    virtual ItemStatus itemStatus() const = 0;

    // 0 is paused; any other rate plays at that speed. At the end of the
    // file the rate falls back to 0.
    virtual float rate() const = 0;
    virtual void setRate(float rate) = 0;
    void play() { setRate(1.0f); }
    void pause() { setRate(0.0f); }
    // To exactly this second of the file.
    virtual void seek(double seconds) = 0;
    // The second of the file being heard now.
    virtual double currentTime() const = 0;
};

// Decodes with FFmpeg and plays through the desktop's sound server. Without
// a sound server nothing plays: the rate stays 0 and the reason is logged.
std::unique_ptr<AudioPlayer> makeAudioFilePlayer();

}  // namespace mnemix
