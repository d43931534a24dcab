#include "common/views/FirstResponderPanel.h"

namespace mnemix {

FirstResponderPanel::FirstResponderPanel(const QRect& contentRect, WindowStyleMask styleMask, QWidget* parent)
    : QWidget(parent, windowFlagsFor(styleMask) | Qt::Tool) {
    // Never Qt::WindowDoesNotAcceptFocus: the panel must be able to take typing.
    setAttribute(Qt::WA_ShowWithoutActivating, styleMask.contains(WindowStyleMask::nonactivatingPanel));
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(contentRect);
    if (!styleMask.contains(WindowStyleMask::resizable)) setFixedSize(contentRect.size());
}

}  // namespace mnemix
