#pragma once

#include <QPointer>

#include "common/views/HostedViewWindow.h"

namespace mnemix {
class FrameReader;
}

namespace tavrinox {

// The status menu's debug player: a player over `reader` with its controls
// in a 1024 × 800 window titled "FramePlayer"; closing the window stops the
// player. A window already open comes to the front instead.
mnemix::HostedViewWindow* openFramePlayerWindow(mnemix::FrameReader& reader);

}  // namespace tavrinox
