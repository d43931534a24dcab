#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>

class QMenu;
class QWidget;

namespace mnemix {
class FramePlayer;
}

namespace tavrinox {

struct MnemixModeServices;

// The timeline view's context menu and the actions on the shown frame it
// offers: Like, Tag…, Copy Timestamp, Copy Frame, then the extensions'
// frame functions, rebuilt at every opening. The timeline controller owns
// one. Main thread only.
class TimelineContextMenu : public QObject {
public:
    struct Host {
        // The view the menu belongs to, and the player of the shown frame.
        std::function<QWidget*()> view;
        std::function<mnemix::FramePlayer*()> player;
        // The timeline's services, read at each use.
        std::function<const MnemixModeServices&()> services;
        // Like and Tag… act through the timeline.
        std::function<void()> like;
        std::function<void()> tag;
    };

    explicit TimelineContextMenu(Host host, QObject* parent = nullptr);

    void show(QPoint globalPosition);
    // A frame function by its tag (extension × 1000 + function): the
    // extension hears the shown frame's position.
    void frameExtension(int tag);
    // The shown frame's picture as PNG, and its time in seconds, onto the
    // clipboard.
    void copyFrame();
    void copyTimestamp();

private:
    void update(QMenu& menu);

    Host host_;
    QPointer<QMenu> menu_;
};

}  // namespace tavrinox
