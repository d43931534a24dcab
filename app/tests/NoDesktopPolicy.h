#pragma once

#include "dock/DockModeManager.h"

namespace tavrinox {

// An activation policy that only remembers what it was set to: the Dock
// mode's switch without touching the desktop.
class NoDesktopPolicy : public ActivationPolicyHost {
public:
    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy p) override { policy = p; }
    void activate() override {}
    ActivationPolicy policy = ActivationPolicy::accessory;
};

}  // namespace tavrinox
