#pragma once

#include "common/Failure.h"

class QDataStream;

namespace tavrinox {

// The stored form a view could be rebuilt from (an interface file's
// archive). The threads views are made in code only: their constructors
// from an archive refuse with a mnemix::TextError holding their message, so
// a caller that tries finds out at once instead of getting a half-built
// view.
struct ViewArchive {
    QDataStream* stream = nullptr;
};

[[noreturn]] inline void refuseArchive(const char* message) {
    throw mnemix::TextError(message);
}

}  // namespace tavrinox
