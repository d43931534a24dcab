#pragma once

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>

#include "extensions/ExtensionManager.h"
#include "extensions/windows/ExtensionWindows.h"
#include "platform/x11/SharedOpenGLContext.h"

// Included by one test program each: before the application object, a web
// engine that runs in the rig (software drawing; no sandbox where the rig
// runs as root), its shared GL context left to the first page as in the
// app. The program links the web windows' code in, which registers
// the "ext" scheme as it starts.
namespace {
const bool webEnginePrepared = [] {
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    platform::deferSharedOpenGLContext();
    return true;
}();
// The manager's windows, which the linked-in windows' code made.
[[maybe_unused]] tavrinox::extensions::ExtensionWindows& webWindows(
    tavrinox::extensions::ExtensionManager& manager) {
    return static_cast<tavrinox::extensions::ExtensionWindows&>(*manager.windows());
}
}  // namespace

// The web engine's own code frees some objects through a base of another
// size; that is not ours to mend.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
