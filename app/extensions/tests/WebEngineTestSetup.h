#pragma once

#include <unistd.h>

#include <QByteArray>

#include "extensions/windows/ExtensionWindows.h"
#include "platform/x11/SharedOpenGLContext.h"

// Included by one test program each: before the application object, the
// "ext" scheme and a web engine that runs in the rig (software drawing; no
// sandbox where the rig runs as root), its shared GL context left to the
// first page as in the app.
namespace {
const bool webEnginePrepared = [] {
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing");
    tavrinox::extensions::registerExtensionScheme();
    platform::deferSharedOpenGLContext();
    return true;
}();
}  // namespace

// The web engine's own code frees some objects through a base of another
// size; that is not ours to mend.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
