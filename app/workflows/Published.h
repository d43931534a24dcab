#pragma once

#include <utility>

#include "common/MainThread.h"

namespace tavrinox::playground {

// A published field of a workflow or step: written on the main thread
// only, and its observers told only when it changes.
template <class Owner, class T>
void setPublished(Owner* owner, T& field, T value, void (Owner::*changed)()) {
    mnemix::assertMainThread();
    if (field == value) return;
    field = std::move(value);
    emit(owner->*changed)();
}

}  // namespace tavrinox::playground
