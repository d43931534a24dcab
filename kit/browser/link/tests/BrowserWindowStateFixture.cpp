#include "BrowserWindowStateFixture.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "browser/ActivityDatabase.h"
#include "browser/WebURL.h"
#include "browser/link/BrowserHandler.h"
#include "browser/link/SupportedBrowsers.h"
#include "browser/link/WindowDetection.h"
#include "common/MainThread.h"
#include "db/DBStorage.h"
#include "platform/x11/WindowList.h"

namespace statetest {

std::shared_ptr<mnemix::sql::DatabasePool> openActivityDatabase(const QString& folder) {
    auto pool = mnemix::DBStorage::open((folder + "/app.db").toStdString(), false);
    if (!pool) return nullptr;
    mnemix::browser::setActivityPool(pool);
    mnemix::WebURL::resetCacheForTesting();
    return pool;
}

using namespace std::chrono_literals;

void FakeBrowser::call(const std::string& function, const nlohmann::json& args, bool async,
                       ReplyHandler replyHandler) {
    auto c = std::make_shared<Call>(Call{function, args, async, std::move(replyHandler)});
    calls.push_back(c);
    auto rule = rules.find(function);
    if (rule == rules.end()) return;
    if (auto answer = rule->second(args)) {
        c->answered = true;
        mnemix::runOnMain([c, a = *answer] { c->handler(a.reply, a.error, a.millis); });
    }
}

void FakeBrowser::close() {
    for (auto& c : calls)
        if (!c->answered) {
            c->answered = true;
            mnemix::runOnMain([c] { c->handler(std::nullopt, nlohmann::json("connection closed"), 0); });
        }
}

std::vector<std::string> FakeBrowser::functions() const {
    std::vector<std::string> out;
    for (auto& c : calls) out.push_back(c->function);
    return out;
}

std::size_t FakeBrowser::count(const std::string& function) const {
    std::size_t n = 0;
    for (auto& c : calls) n += c->function == function;
    return n;
}

mnemix::Window entry(std::uint32_t number, const QRectF& bounds, std::optional<std::string> title,
                     std::int64_t layer) {
    platform::WindowInfoDict d;
    d.insert(platform::WindowKey::number, number);
    d.insert(platform::WindowKey::layer, static_cast<qint64>(layer));
    d.insert(platform::WindowKey::bounds, platform::boundsDictionary(bounds));
    d.insert(platform::WindowKey::ownerPID, static_cast<qint32>(0));
    if (title) d.insert(platform::WindowKey::name, QString::fromStdString(*title));
    return mnemix::Window{d, -1};
}

nlohmann::json tabJSON(std::int64_t id, std::int64_t windowId, std::int64_t index, bool active,
                       const std::string& url, const std::string& title) {
    return {{"id", id},         {"windowId", windowId}, {"index", index},
            {"active", active}, {"url", url},           {"title", title}};
}

nlohmann::json windowJSON(std::int64_t id, const QRectF& b, std::optional<std::string> activeTitle,
                          std::vector<nlohmann::json> tabs) {
    if (tabs.empty() && activeTitle)
        tabs.push_back(tabJSON(id * 100, id, 0, true, "https://example.org/", *activeTitle));
    return {{"id", id},
            {"incognito", false},
            {"left", static_cast<int>(b.x())},
            {"top", static_cast<int>(b.y())},
            {"width", static_cast<int>(b.width())},
            {"height", static_cast<int>(b.height())},
            {"tabs", tabs}};
}

FakeWindowList::FakeWindowList() {
    mnemix::WindowDetection::setServices({
        [this] {
            ++reads;
            return list ? list() : std::vector<mnemix::Window>{};
        },
        [](const mnemix::Window& w) {
            return mnemix::WindowDetection::ApplicationWindowRef{static_cast<std::int64_t>(w.number()),
                                                                 std::nullopt};
        },
    });
}

FakeWindowList::~FakeWindowList() {
    mnemix::WindowDetection::resetServices();
}

LoopbackExtension::LoopbackExtension(std::uint16_t port) {
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [this](const QString& t) { received(nlohmann::json::parse(t.toStdString())); });
    QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
}

bool LoopbackExtension::connected() {
    return spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
}

std::optional<nlohmann::json> LoopbackExtension::call(const std::string& function,
                                                      const std::optional<nlohmann::json>& args) {
    const std::string id = "c" + std::to_string(++nextId_);
    nlohmann::json message{{"id", id}, {"type", "call"}, {"time", time}, {"call", function}};
    if (args) message["args"] = *args;
    socket.sendTextMessage(QString::fromStdString(message.dump()));
    if (!spinUntil([&] { return answers.count(id) > 0; })) return std::nullopt;
    return answers[id];
}

std::size_t LoopbackExtension::callsOf(const std::string& function) const {
    std::size_t n = 0;
    for (const auto& c : calls) n += c.value("call", "") == function;
    return n;
}

void LoopbackExtension::received(const nlohmann::json& message) {
    const std::string type = message.value("type", "");
    if (type == "reply" || type == "error") {
        answers[message.value("id", "")] = message;
        return;
    }
    if (type != "call") return;  // keep-alive pings and pongs
    calls.push_back(message);
    auto rule = rules.find(message.value("call", ""));
    if (rule == rules.end()) return;
    auto answer = rule->second(message);
    if (!answer) return;
    nlohmann::json out = *answer;
    out["id"] = message["id"];
    out["type"] = answer->contains("reply") ? "reply" : "error";
    out["time"] = time;
    socket.sendTextMessage(QString::fromStdString(out.dump()));
}

LoopbackExtension::Rule windowsReply(nlohmann::json windows) {
    return [windows](const nlohmann::json&) {
        return std::optional<nlohmann::json>(nlohmann::json{{"reply", nlohmann::json::array({windows})}});
    };
}

std::unique_ptr<mnemix::BrowserCommunicator> listeningCommunicator() {
    mnemix::BrowserBridge::Options options;
    options.connection.callTimeout = 10;
    auto communicator = std::make_unique<mnemix::BrowserCommunicator>(0, options);
    if (!spinUntil([&] { return communicator->webSocketServer->listeningPort().has_value(); }))
        return nullptr;
    return communicator;
}

bool stopCommunicator(std::unique_ptr<mnemix::BrowserCommunicator>& communicator) {
    communicator.reset();
    // The closes reach the handlers on the main queue.
    const bool gone = spinUntil([] {
        return mnemix::BrowserHandler::connectedHandlers().empty() &&
               mnemix::SupportedBrowsers::shared().allConnections().empty();
    });
    testsupport::spin(50);
    return gone;
}

}  // namespace statetest
