#include "account/MnemixSession.h"

#include "account/Analytics.h"
#include "account/backend/BackendConfiguration.h"

namespace mnemix {

MnemixSession& MnemixSession::shared() {
    static MnemixSession session(backend::makeConfiguredBackend());
    return session;
}

MnemixSession::MnemixSession(backend::Backend backend) : backend_(std::move(backend)) {
    backend::configureBackend(backend_);
    // Removed with the session, so no notification reaches a dead one.
    listener_ = backend_.account->addStateListener(
        [this](const std::optional<backend::AccountUser>& account) { stateChanged(account); });
}

MnemixSession::~MnemixSession() {
    backend_.account->removeStateListener(listener_);
}

void MnemixSession::start(const std::function<void(MnemixSession&)>& closure, Handler loggedIn,
                          Handler loggedOut) {
    closure(*this);
    onLoggedIn = std::move(loggedIn);
    onLoggedOut = std::move(loggedOut);
}

void MnemixSession::stateChanged(const std::optional<backend::AccountUser>& account) {
    ++authEvents;
    if (!account) {
        user = nullptr;
        if (authEvents > 1) {
            if (onLoggedOut) onLoggedOut(*this);
            Analytics::shared().logOut();
        }
        return;
    }
    // The account service always reports an address with an account it
    // signed in; one without is treated as none known yet.
    user = User::findBy(account->email.value_or(""), account->uid);
    if (onLoggedIn) onLoggedIn(*this);
    if (authEvents >= 2) Analytics::shared().logLogin(user->email);
}

void MnemixSession::reportUpdateCompleted() {
    if (!setUpdateCompletedAfterLogin || !user) return;
    setUpdateCompletedAfterLogin = false;
    user->setUpdateCompleted();
}

}  // namespace mnemix
