#pragma once

namespace platform {

// Starts this process's Qt without its X11 OpenGL integration. Call it
// before the application object is made, in a process that draws nothing
// with GL: a library that asks for shared GL contexts (the web engine does,
// as it loads) then cannot load the GL driver into it. Qt's one warning that
// the shared context could not be made is expected and left out of the log,
// and processes started later get the desktop's own setting back.
void startQtWithoutOpenGL();

}  // namespace platform
