#pragma once

namespace tavrinox {

// Hands the rooms low in the app's layers (the timeline, the calls window)
// their hooks into the extension platform and the product tour, which sit
// above them. Called once by the menu-bar role's start, before either is
// made. Main thread.
void fillUpperRoomHooks();

}  // namespace tavrinox
