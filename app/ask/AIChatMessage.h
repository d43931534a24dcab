#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ask/CoreDataController.h"

namespace tavrinox {

// How the chat window draws a message.
enum class MessageKind { text, greeting, toolCall };
// "text" and "greeting" by their type; any other type is a tool call when it
// names its tool, else text.
MessageKind messageKind(const AIChatMessage& message);

// The next message id: milliseconds since 1970, or one more than the last id
// when the clock has not moved past it. Started above the newest stored id
// (seedMessageIDs), so a clock set back after a restart cannot reuse one.
// Main thread.
std::int64_t nextMessageID();
std::int64_t nextMessageID(std::int64_t nowMilliseconds);
void seedMessageIDs(std::int64_t newestStoredID);

}  // namespace tavrinox
