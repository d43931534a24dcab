#pragma once

#include <QRectF>
#include <QString>
#include <QWebSocket>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "MainQueue.h"
#include "browser/link/AppToBrowserProtocol.h"
#include "browser/link/BrowserCommunicator.h"
#include "db/Window.h"
#include "sql/DatabasePool.h"

namespace statetest {

// A fresh app.db in `folder`, made the browser link's activity database, with
// the address cache emptied; null when it can't be opened.
std::shared_ptr<mnemix::sql::DatabasePool> openActivityDatabase(const QString& folder);

// A browser extension on the other end of a connection. Calls are recorded;
// an answer rule per function replies on the main thread, as the connection
// does, or leaves the call outstanding when it gives nothing.
class FakeBrowser : public mnemix::AppToBrowserProtocol {
public:
    struct Answer {
        std::optional<nlohmann::json> reply;
        std::optional<nlohmann::json> error;
        std::int64_t millis = 1'700'000'000'123;
    };
    using Rule = std::function<std::optional<Answer>(const nlohmann::json& args)>;
    struct Call {
        std::string function;
        nlohmann::json args;
        bool async = false;
        ReplyHandler handler;
        bool answered = false;
    };

    std::int64_t id() const override { return 7; }
    void call(const std::string& function, const nlohmann::json& args, bool async,
              ReplyHandler replyHandler) override;

    // Answers every outstanding call with an error, as a closing connection
    // does.
    void close();

    std::vector<std::string> functions() const;
    std::size_t count(const std::string& function) const;

    std::map<std::string, Rule> rules;
    std::vector<std::shared_ptr<Call>> calls;
};

// One window-list entry.
mnemix::Window entry(std::uint32_t number, const QRectF& bounds,
                     std::optional<std::string> title = std::nullopt, std::int64_t layer = 0);

// An extension window object with one active tab.
nlohmann::json windowJSON(std::int64_t id, const QRectF& bounds, std::optional<std::string> activeTitle,
                          std::vector<nlohmann::json> tabs = {});
nlohmann::json tabJSON(std::int64_t id, std::int64_t windowId, std::int64_t index, bool active,
                       const std::string& url = "https://example.org/", const std::string& title = "Example");

using testsupport::drainMainQueue;
using testsupport::spinUntil;

// Detection reads `list` (and counts reads); application windows get the
// window's number as their id.
struct FakeWindowList {
    std::function<std::vector<mnemix::Window>()> list;
    int reads = 0;
    FakeWindowList();
    ~FakeWindowList();
};

// A browser extension on loopback (no Origin header). It calls the app and
// answers the app's calls by the rule for their function; a rule that gives
// nothing leaves the call unanswered.
struct LoopbackExtension {
    // {"reply": …} or {"reason": …}.
    using Rule = std::function<std::optional<nlohmann::json>(const nlohmann::json& call)>;

    explicit LoopbackExtension(std::uint16_t port);
    bool connected();
    // Our call and the app's answer to it (its reply or error record).
    std::optional<nlohmann::json> call(const std::string& function,
                                       const std::optional<nlohmann::json>& args);
    std::size_t callsOf(const std::string& function) const;

    QWebSocket socket;
    std::map<std::string, Rule> rules;
    std::vector<nlohmann::json> calls;
    std::map<std::string, nlohmann::json> answers;
    bool closed = false;
    // The extension's clock, ms since 1970: stamps its calls and replies.
    std::int64_t time = 0;

private:
    void received(const nlohmann::json& message);
    int nextId_ = 0;
};

// A rule that answers with the window list, as "getAllWindows" does.
LoopbackExtension::Rule windowsReply(nlohmann::json windows);

// A communicator listening on a free loopback port (calls time out after
// 10 s); none when it never listens.
std::unique_ptr<mnemix::BrowserCommunicator> listeningCommunicator();
// Stops it and lets the closes reach their handlers; false when a handler
// outlives its connection.
bool stopCommunicator(std::unique_ptr<mnemix::BrowserCommunicator>& communicator);

}  // namespace statetest
