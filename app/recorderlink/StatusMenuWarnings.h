#pragma once

namespace tavrinox {

// The warning flags of the menu-bar status item, which the recorder's
// callbacks and dialogs raise and clear. The status menu itself is built
// elsewhere; it implements updateStatusItem(). Main thread only.
class StatusMenuWarnings {
public:
    virtual ~StatusMenuWarnings() = default;

    bool showRecorderWarning = false;
    bool showSpaceWarning = false;
    bool showExtensionsWarning = false;

    // Redraws the item from the flags.
    virtual void updateStatusItem() = 0;

    // Sets one flag and redraws only when it changed.
    void setWarning(bool StatusMenuWarnings::*flag, bool value) {
        if (this->*flag == value) return;
        this->*flag = value;
        updateStatusItem();
    }
};

}  // namespace tavrinox
