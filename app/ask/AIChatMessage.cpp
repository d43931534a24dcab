#include "ask/AIChatMessage.h"

#include <chrono>
#include <optional>

namespace tavrinox {

namespace {
std::optional<std::int64_t> previousID;
}

MessageKind messageKind(const AIChatMessage& message) {
    if (message.messageTypeStr == "text") return MessageKind::text;
    if (message.messageTypeStr == "greeting") return MessageKind::greeting;
    return message.toolName ? MessageKind::toolCall : MessageKind::text;
}

std::int64_t nextMessageID(std::int64_t nowMilliseconds) {
    std::int64_t id = nowMilliseconds;
    if (previousID && id <= *previousID) id = *previousID + 1;
    previousID = id;
    return id;
}

std::int64_t nextMessageID() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return nextMessageID(static_cast<std::int64_t>(seconds * 1000));
}

void seedMessageIDs(std::int64_t newestStoredID) {
    if (!previousID || *previousID < newestStoredID) previousID = newestStoredID;
}

}  // namespace tavrinox
