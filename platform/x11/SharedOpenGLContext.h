#pragma once

namespace platform {

// The web engine asks for one OpenGL context shared by every window as Qt
// starts, and making it loads the GL driver (with a software driver, LLVM:
// tens of MB) into a process that may never show a web page. Call
// deferSharedOpenGLContext() before the application object is made: the
// shared context then exists but is made only when
// makeSharedOpenGLContext() runs, before the first web page or GL widget.
void deferSharedOpenGLContext();
// Makes the shared context if it is not made yet (in a process that did not
// defer it, the web engine made it as Qt started); main thread only.
void makeSharedOpenGLContext();

}  // namespace platform
