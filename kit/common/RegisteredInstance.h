#pragma once

namespace mnemix {

// The one instance of an interface that a higher layer implements and sets
// as the app starts, for a lower layer to reach; null until it is set.
// Main thread.
template <class Interface>
Interface*& registeredInstance() {
    static Interface* instance = nullptr;
    return instance;
}

}  // namespace mnemix
