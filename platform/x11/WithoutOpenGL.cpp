#include "platform/x11/WithoutOpenGL.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>

#include "platform/Logging.h"

namespace platform {
namespace {

constexpr const char* kIntegration = "QT_XCB_GL_INTEGRATION";

QByteArray& desktopSetting() {
    static QByteArray setting;
    return setting;
}

bool& hadSetting() {
    static bool had = false;
    return had;
}

// Runs as the application object is made, before its platform integration:
// once its event loop turns, the integration has read the variable.
void restoreLater() {
    QTimer::singleShot(0, [] {
        if (hadSetting())
            qputenv(kIntegration, desktopSetting());
        else
            qunsetenv(kIntegration);
    });
}

}  // namespace

void startQtWithoutOpenGL() {
    hadSetting() = qEnvironmentVariableIsSet(kIntegration);
    desktopSetting() = qgetenv(kIntegration);
    qputenv(kIntegration, "none");
    ignoreLogMessage(
        "QXcbIntegration: Cannot create platform OpenGL context, neither GLX nor EGL are enabled");
    qAddPreRoutine(restoreLater);
}

}  // namespace platform
