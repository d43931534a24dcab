#pragma once

namespace tavrinox::extensions {

// The extension platform as the rooms below it reach it (the timeline, the
// calls window): they cannot include it, so it hands them its hooks. main()
// calls this before any timeline or calls window is made.
void installExtensionPlatformHooks();

}  // namespace tavrinox::extensions
