// How long a request under way takes to end once the quit abandons the
// requests: each round asks a local server that takes the connection and
// never answers (an account's request waiting on its answer), abandons the
// requests once the request waits, and times until the request has failed.
// Beside each figure, the same round the way before: curl_easy_perform that
// hears of the abandonment only in its progress callback.
//
//   bench_HttpAbandonBench [--rounds 10]
//
// Targets: the request ends within 50 ms of the abandonment.
//
// abandonAllRequests() has no undo, so each round runs in a child process.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchVerdict.h"
#include "platform/net/Http.h"

namespace {

constexpr double kEndTargetS = 0.05;

using Clock = std::chrono::steady_clock;

// A listening socket on the loopback that never answers; its port.
int silentServer(int& port) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(server, 4) != 0 || ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return server;
}

// Waits until the server holds the request's connection.
void awaitConnection(int server) {
    const int connection = ::accept(server, nullptr, nullptr);
    (void)connection;  // kept open, unanswered, until the process ends
}

int numberOption(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The product's request; seconds from the abandonment to its failure.
double productRound() {
    int port = 0;
    const int server = silentServer(port);
    if (server < 0) return -1;
    platform::http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    request.idleTimeout = std::chrono::seconds(60);
    std::atomic<bool> ended{false};
    Clock::time_point endedAt;
    std::thread asker([&] {
        try {
            platform::http::perform(request);
        } catch (const platform::http::TransportError&) {
        }
        endedAt = Clock::now();
        ended = true;
    });
    awaitConnection(server);
    // The request is in curl's wait for the answer by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto abandoned = Clock::now();
    platform::http::abandonAllRequests();
    asker.join();
    return seconds(endedAt - abandoned);
}

std::atomic<bool> oldWayAbandoned{false};

int oldWayProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return oldWayAbandoned ? 1 : 0;
}

// The way before: curl_easy_perform and a progress callback.
double oldWayRound() {
    int port = 0;
    const int server = silentServer(port);
    if (server < 0) return -1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Clock::time_point endedAt;
    std::thread asker([&] {
        CURL* curl = curl_easy_init();
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, oldWayProgress);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_perform(curl);
        endedAt = Clock::now();
        curl_easy_cleanup(curl);
    });
    awaitConnection(server);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto abandoned = Clock::now();
    oldWayAbandoned = true;
    asker.join();
    return seconds(endedAt - abandoned);
}

// One round in a child of its own; its figure, or -1.
double inChild(double (*round)()) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const double figure = round();
        (void)!::write(pipeFds[1], &figure, sizeof figure);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    double figure = -1;
    if (child < 0 || ::read(pipeFds[0], &figure, sizeof figure) != sizeof figure) figure = -1;
    ::close(pipeFds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return figure;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = numberOption(argc, argv, "--rounds", 10);
    std::printf("target: a request under way ends within %.0f ms of the abandonment\n", kEndTargetS * 1000);
    std::printf("round  request's end s  curl_easy_perform's end s (baseline)  target\n");
    std::vector<double> ours, before;
    for (int n = 1; n <= rounds; ++n) {
        const double figure = inChild(productRound);
        const double baseline = inChild(oldWayRound);
        if (figure >= 0) ours.push_back(figure);
        if (baseline >= 0) before.push_back(baseline);
        std::printf("%5d  %15.3f  %36.3f  %s\n", n, figure, baseline,
                    benchverdict::judge(figure >= 0 && figure <= kEndTargetS));
        std::fflush(stdout);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(before.begin(), before.end());
    if (!ours.empty() && !before.empty())
        std::printf("median: %.3f s, baseline %.3f s\n", ours[ours.size() / 2], before[before.size() / 2]);
    return benchverdict::exitStatus();
}
