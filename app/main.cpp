#include "platform/Logging.h"

#include <QCoreApplication>

#include <cstdio>

// The menu-bar application and the recorder roles are not built yet; until
// they are, the executable starts its event loop, reports that plainly and
// exits cleanly.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Pilvar");
    QCoreApplication::setOrganizationDomain("ai.t52.meta");
    platform::installLogHandler();
    std::printf("Pilvar %s: the recorder and the app shell are not built yet; nothing to run.\n",
                PILVAR_VERSION);
    return 0;
}
