#pragma once

#include <memory>
#include <string>

#include "recorder/zezaz/RendezvousAgent.h"

namespace zezaztest {

using namespace mnemix::zezaz;

// An object served over a ZEZaz connection: ping answers with the message
// and the object's number, so a test tells the objects apart.
class Numbered : public RendezvousHandlerProtocol {
public:
    explicit Numbered(int number = 0) : number_(number) {}
    void publish(ListenerEndpoint, const std::string&, bool, PublishReply) override {}
    void retrieveEnpoint(const std::string&, bool, RetrieveReply) override {}
    void info(InfoReply) override {}
    void ping(const std::string& msg, Pong pong) override { pong(msg + " from " + std::to_string(number_)); }
    void forceExit(double) override {}

private:
    int number_;
};

// The answer to a ping through a synchronous proxy; "<none>" when the
// call failed.
inline std::string pingThrough(const std::shared_ptr<AgentConnection>& connection,
                               const std::string& msg = "App") {
    std::string answer = "<none>";
    connection->syncRemote()->ping(msg, [&](const std::string& text) { answer = text; });
    return answer;
}

}  // namespace zezaztest
