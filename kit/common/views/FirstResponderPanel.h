#pragma once

#include <QRect>
#include <QWidget>

#include "common/views/WindowStyle.h"

namespace mnemix {

// A tool window that can always take keyboard focus, also when it is shown
// without activating (the non-activating panel style).
class FirstResponderPanel : public QWidget {
public:
    FirstResponderPanel(const QRect& contentRect, WindowStyleMask styleMask, QWidget* parent = nullptr);

    bool canBecomeKeyWindow() const { return true; }
    bool acceptsFirstResponder() const { return true; }
};

}  // namespace mnemix
