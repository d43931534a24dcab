#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <vector>

#include "platform/UniqueFd.h"

namespace mnemix {

// Turns POSIX signals into calls on the main thread: the handler only
// writes the signal number into a pipe, whose read end the event loop
// watches. One instance per process; the destructor restores the default
// dispositions.
class SignalNotifier {
public:
    SignalNotifier(std::vector<int> signalNumbers, std::function<void(int signalNumber)> onSignal);
    ~SignalNotifier();
    SignalNotifier(const SignalNotifier&) = delete;
    SignalNotifier& operator=(const SignalNotifier&) = delete;

private:
    void drain();

    std::vector<int> signalNumbers_;
    std::function<void(int)> onSignal_;
    platform::UniqueFd readEnd_;
    platform::UniqueFd writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace mnemix
