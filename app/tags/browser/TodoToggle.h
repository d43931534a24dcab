#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QToolButton;

#include "ocr/TaggedMoment.h"

namespace tavrinox {

class MessageAlert;
class RecorderCommunicator;

// A todo's flat mark button, `side` points square around its 26-point mark.
QToolButton* makeTodoButton(QWidget* parent, const char* objectName, int side);
// "tags_completed1" or "tags_uncompleted1", kept as its "imageName" too.
void showTodoMark(QToolButton& button, bool completed);

// Flips a todo through the recorder for the grid's tiles and the detail's
// complete button alike: sends the flipped moment, posts "newTaggedMoment"
// once the recorder answered (so the browser re-reads what is stored), and
// says so in an alert over `host` when it did not store it. Main thread.
// A reply that comes after the toggle is gone is posted and not shown.
class TodoToggle {
public:
    struct Services {
        // The recorder's link; none while it is not connected. Default the
        // app's.
        std::function<std::shared_ptr<RecorderCommunicator>()> recorder;
        // Posts an app notification; default the default centre.
        std::function<void(const std::string&)> post;
    };

    explicit TodoToggle(QWidget* host, Services services = {});
    ~TodoToggle();

    // The moment with its todo state flipped, once sent; none (and the alert
    // says why) without a recorder link. `settled` runs on main with whether
    // the recorder stored it.
    std::optional<mnemix::TaggedMoment> toggle(const mnemix::TaggedMoment& moment,
                                               std::function<void(bool stored)> settled = {});

private:
    void showFailure(const std::string& why);

    QPointer<QWidget> host_;
    Services services_;
    // A child of the host, so it goes with it.
    QPointer<MessageAlert> alert_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
