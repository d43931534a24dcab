#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "communicator/Framing.h"
#include "extensions/ExtensionError.h"

class QLocalSocket;

namespace tavrinox::extensions {

// The line between the app and its web windows' process: JSON messages in
// the communicator's framing, over a socket pair neither names. Either side asks
// (an answer comes back) or tells. Main thread only.
class WebWindowsLink : public QObject {
public:
    // What the other side asks or tells: the answer (ignored for a notice),
    // or throws ExtensionError (nlohmann's errors for malformed parameters).
    using Handler = std::function<nlohmann::json(const std::string& method, const nlohmann::json& params)>;
    using Answer =
        std::function<void(std::optional<nlohmann::json> result, std::optional<ExtensionError> error)>;

    // Takes the descriptor.
    WebWindowsLink(int descriptor, Handler handler, QObject* parent = nullptr);
    ~WebWindowsLink() override;

    void tell(const std::string& method, const nlohmann::json& params = nlohmann::json::object());
    // The answer comes later, on the main thread; an error once the link ends.
    void ask(const std::string& method, const nlohmann::json& params, Answer answer);
    // Waits for the answer; what the other side asks or tells meanwhile is
    // handled after. None once the link ended or the limit passed.
    std::optional<nlohmann::json> askAndWait(const std::string& method, const nlohmann::json& params,
                                             std::chrono::milliseconds limit);
    // Questions sent and not answered yet.
    std::size_t unanswered() const { return answers_.size(); }
    bool isOpen() const;
    // Writes out what is queued (before the process ends).
    void flush();

    // The other side went; every open question was answered with an error.
    std::function<void()> ended;

private:
    void send(const nlohmann::json& message);
    void readable();
    // Handles the whole messages read, but those kept for after a wait.
    void handleReceived();
    void handle(const nlohmann::json& message);
    void end();

    QLocalSocket* socket_;
    Handler handler_;
    ostrivan::framing::Reader received_;
    std::deque<nlohmann::json> later_;
    std::map<std::int64_t, Answer> answers_;
    std::int64_t nextQuestion_ = 1;
    // Set while askAndWait waits for that question.
    std::int64_t waitingFor_ = 0;
    std::optional<nlohmann::json> waitedAnswer_;
    bool handling_ = false;
    bool ended_ = false;
};

}  // namespace tavrinox::extensions
