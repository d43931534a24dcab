#include "common/views/WindowStyle.h"

namespace mnemix {

Qt::WindowFlags windowFlagsFor(WindowStyleMask style) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if (!style.contains(WindowStyleMask::titled)) return flags | Qt::FramelessWindowHint;
    flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (style.contains(WindowStyleMask::closable)) flags |= Qt::WindowCloseButtonHint;
    if (style.contains(WindowStyleMask::miniaturizable)) flags |= Qt::WindowMinimizeButtonHint;
    if (style.contains(WindowStyleMask::resizable)) flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

}  // namespace mnemix
