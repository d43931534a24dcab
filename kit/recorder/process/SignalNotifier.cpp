#include "recorder/process/SignalNotifier.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace mnemix {
namespace {

std::atomic<int> pipeWriteEnd{-1};

// Only async-signal-safe calls here: the work happens on the main thread.
void onSignal(int signal) {
    const int savedErrno = errno;
    const int fd = pipeWriteEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

SignalNotifier::SignalNotifier(std::vector<int> signalNumbers, std::function<void(int)> onSignalCall)
    : signalNumbers_(std::move(signalNumbers)), onSignal_(std::move(onSignalCall)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("SignalNotifier: pipe failed");
    readEnd_.reset(fds[0]);
    writeEnd_.reset(fds[1]);
    int expected = -1;
    if (!pipeWriteEnd.compare_exchange_strong(expected, writeEnd_.get()))
        throw std::logic_error("SignalNotifier: one per process");
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
    for (int signal : signalNumbers_) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(signal, &action, nullptr);
    }
}

SignalNotifier::~SignalNotifier() {
    for (int signal : signalNumbers_) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    pipeWriteEnd.store(-1);
}

void SignalNotifier::drain() {
    unsigned char byte;
    for (;;) {
        const ssize_t n = ::read(readEnd_.get(), &byte, 1);
        if (n == 1) {
            if (onSignal_) onSignal_(byte);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

}  // namespace mnemix
