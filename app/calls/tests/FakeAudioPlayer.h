#pragma once

// A player the tests move by hand: its time is what the test sets, its
// file's length and status arrive when the test says.
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "calls/playback/AudioPlayer.h"

namespace callstest {

struct FakePlayerState {
    mnemix::AudioPlayer::Observer observer;
    std::optional<std::filesystem::path> item;
    double duration = std::numeric_limits<double>::quiet_NaN();
    mnemix::AudioPlayer::ItemStatus status = mnemix::AudioPlayer::ItemStatus::unknown;
    float rate = 0;
    double time = 0;
    // What the model asked, in order: "item <name>", "rate <r>", "seek <s>".
    std::vector<std::string> calls;

    // The file's length and status become known.
    void load(double seconds,
              mnemix::AudioPlayer::ItemStatus to = mnemix::AudioPlayer::ItemStatus::readyToPlay) {
        duration = seconds;
        status = to;
        if (observer.durationChanged) observer.durationChanged(duration);
        if (observer.statusChanged) observer.statusChanged(status);
    }
    std::vector<std::string> seeks() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind("seek ", 0) == 0) out.push_back(c);
        return out;
    }
};

class FakeAudioPlayer : public mnemix::AudioPlayer {
public:
    explicit FakeAudioPlayer(std::shared_ptr<FakePlayerState> state) : state_(std::move(state)) {}
    void setObserver(Observer observer) override { state_->observer = std::move(observer); }
    void replaceCurrentItem(std::optional<std::filesystem::path> file) override {
        state_->item = file;
        state_->duration = std::numeric_limits<double>::quiet_NaN();
        state_->status = ItemStatus::unknown;
        state_->calls.push_back("item " + (file ? file->filename().string() : std::string("none")));
    }
    double itemDuration() const override { return state_->duration; }
    ItemStatus itemStatus() const override { return state_->status; }
    float rate() const override { return state_->rate; }
    void setRate(float rate) override {
        state_->calls.push_back("rate " + trimmed(rate));
        if (rate == state_->rate) return;
        state_->rate = rate;
        if (state_->observer.rateChanged) state_->observer.rateChanged(rate);
    }
    void seek(double seconds) override {
        state_->time = seconds;
        state_->calls.push_back("seek " + trimmed(seconds));
    }
    double currentTime() const override { return state_->time; }

    static std::string trimmed(double value) {
        std::string text = std::to_string(value);
        while (text.size() > 1 && text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
        return text;
    }

private:
    std::shared_ptr<FakePlayerState> state_;
};

// Work the model queues for a later turn, run when the test says.
struct LaterQueue {
    std::deque<std::function<void()>> work;
    std::function<void(std::function<void()>)> hook() {
        return [this](std::function<void()> task) { work.push_back(std::move(task)); };
    }
    void drain() {
        while (!work.empty()) {
            auto task = std::move(work.front());
            work.pop_front();
            task();
        }
    }
};

}  // namespace callstest
