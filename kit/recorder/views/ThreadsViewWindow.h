#pragma once

namespace mnemix {

// Opens the recorder's debug window (MainView) in a threads view window.
void makeThreadsViewWindow();

}  // namespace mnemix
