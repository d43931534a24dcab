#include "DebugWindows.h"

#include <memory>

#include "framekit/FramePlayerModel.h"
#include "framekit/FrameReader.h"
#include "framekit/views/DebugPlayerView.h"

namespace tavrinox {

namespace {
const QString framePlayerTitle = QStringLiteral("FramePlayer");
}

mnemix::HostedViewWindow* openFramePlayerWindow(mnemix::FrameReader& reader) {
    if (mnemix::HostedViewWindow::registered(framePlayerTitle))
        return mnemix::HostedViewWindow::create(nullptr, framePlayerTitle, 0, 0, {});
    auto model = std::make_unique<mnemix::FramePlayerModel>(reader);
    auto view = mnemix::FramePlayerView(*model, false);
    QPointer<mnemix::FramePlayerModel> stopped(model.get());
    auto* window = mnemix::HostedViewWindow::create(std::move(view), framePlayerTitle, 1024, 800, [stopped] {
        if (stopped) stopped->free();
    });
    // The window owns the model; it goes with the window.
    if (window) model.release()->setParent(window);
    return window;
}

}  // namespace tavrinox
