#include "platform/x11/SharedOpenGLContext.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "platform/Logging.h"

// Qt's own setter of the shared context, which the web engine uses too: an
// unmade context set before the application object stops both Qt and the
// web engine from making one as they start.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace platform {
namespace {

QOpenGLContext*& deferred() {
    static QOpenGLContext* context = nullptr;
    return context;
}

void deleteDeferred() {
    if (qt_gl_global_share_context() == deferred()) qt_gl_set_global_share_context(nullptr);
    delete deferred();
    deferred() = nullptr;
}

}  // namespace

void deferSharedOpenGLContext() {
    if (qt_gl_global_share_context()) return;
    deferred() = new QOpenGLContext;
    qt_gl_set_global_share_context(deferred());
    qAddPostRoutine(deleteDeferred);
    // Qt warns that the attribute comes late; it reaches every GL widget
    // made after it, and none is made before.
    ignoreLogMessage("Attribute Qt::AA_ShareOpenGLContexts must be set before QCoreApplication is created.");
}

void makeSharedOpenGLContext() {
    QOpenGLContext* context = qt_gl_global_share_context();
    if (context && context->isValid()) return;
    if (!context) {
        context = deferred() = new QOpenGLContext;
        qt_gl_set_global_share_context(context);
        qAddPostRoutine(deleteDeferred);
    }
    context->setScreen(QGuiApplication::primaryScreen());
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace platform
