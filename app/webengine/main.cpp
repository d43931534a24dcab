// The web windows' process: the extension windows and the intro with the web
// engine, started by the app with its link on descriptor 3. It ends a while
// after its last window closed, and with the app.
#include <fcntl.h>
#include <sys/stat.h>

#include <QApplication>
#include <QByteArray>
#include <cstdio>

#include "common/ResourceUsage.h"
#include "config/ProcessIdentity.h"
#include "platform/x11/SharedOpenGLContext.h"
#include "webengine/module/WebWindowsServer.h"

namespace {

constexpr int linkDescriptor = 3;

}  // namespace

// Under AddressSanitizer: the web engine's own code frees some objects
// through a base of another size; that is not ours to mend.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

int main(int argc, char** argv) {
    // What its pages keep is the user's, as everything the app writes.
    ::umask(077);
    if (::fcntl(linkDescriptor, F_GETFD) < 0) {
        std::fprintf(stderr, "TavrinoxWebWindows is started by Pilvar, with its link on descriptor 3\n");
        return 2;
    }
    // Never handed on to the engine's own processes.
    ::fcntl(linkDescriptor, F_SETFD, FD_CLOEXEC);
    // The engine shares one GL context between its windows, made with the
    // first page.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    platform::deferSharedOpenGLContext();
    mnemix::configureAllocator();
    // Without a second zygote for the engine's unsandboxed helpers (about
    // 14 MB while the process lives); those start on their own instead.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            (flags.isEmpty() ? flags : flags + ' ') + "--no-unsandboxed-zygote");
    QApplication app(argc, argv);
    // Its end is the server's: after the idle wait, not with the last window.
    QApplication::setQuitOnLastWindowClosed(false);
    const mnemix::FreedMemoryOnHide freedMemoryOnHide;
    // The defaults are read only here: what the windows keep goes to the
    // app, which writes.
    tavrinox::setUpProcessIdentity("web", platform::StandardStreams::keep);
    platform::makeSharedOpenGLContext();
    tavrinox::extensions::WebWindowsServer server(linkDescriptor);
    return QApplication::exec();
}
