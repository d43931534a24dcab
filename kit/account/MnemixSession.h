#pragma once

#include <functional>
#include <memory>

#include "account/User.h"
#include "account/backend/Backend.h"

namespace mnemix {

// The account session: configures the process's backend and follows its
// sign-in state. Every notification with an account calls onLoggedIn (the
// first one at launch too); only a later one without an account calls
// onLoggedOut. Main thread only.
class MnemixSession {
public:
    using Handler = std::function<void(MnemixSession&)>;

    // Made at first use over the configured backend (the local one when no
    // backend configuration file exists). Throws BackendConfigurationError
    // when the file exists but cannot be used; the next call tries again.
    static MnemixSession& shared();

    // A session over `backend`, which becomes the process's.
    explicit MnemixSession(backend::Backend backend);
    ~MnemixSession();
    MnemixSession(const MnemixSession&) = delete;
    MnemixSession& operator=(const MnemixSession&) = delete;

    std::shared_ptr<User> user;
    int authEvents = 0;
    Handler onLoggedIn;
    Handler onLoggedOut;

    bool started() const { return user != nullptr; }

    // Set when this run follows an update; the first signed-in start
    // records it in the account once (`reportUpdateCompleted`).
    bool setUpdateCompletedAfterLogin = false;
    void reportUpdateCompleted();

    // Runs `closure` at once, then keeps the handlers (replacing earlier
    // ones) for the notifications to come.
    void start(const std::function<void(MnemixSession&)>& closure, Handler onLoggedIn = {},
               Handler onLoggedOut = {});

    const backend::Backend& backend() const { return backend_; }

private:
    void stateChanged(const std::optional<backend::AccountUser>& account);

    backend::Backend backend_;
    backend::ObserverHandle listener_ = 0;
};

}  // namespace mnemix
