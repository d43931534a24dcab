#pragma once

namespace tavrinox {

// The workflows an extension folder embeds, as the extension platform below
// reads, writes and edits them. main() calls this before the platform loads
// its first extension, so every extension it loads has its workflows.
void installEmbeddedWorkflows();

}  // namespace tavrinox
