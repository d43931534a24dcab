#include "tags/browser/TodoToggle.h"

#include <QToolButton>
#include <nlohmann/json.hpp>

#include "common/MainThread.h"
#include "common/NotificationCenter.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"
#include "tags/CropData.h"
#include "tags/browser/TagBrowserImages.h"
#include "ui/AlertMessage.h"

namespace tavrinox {

QToolButton* makeTodoButton(QWidget* parent, const char* objectName, int side) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setFixedSize(side, side);
    button->setIconSize(QSize(26, 26));
    button->setAutoRaise(true);
    button->setStyleSheet("QToolButton { border: none; background: transparent; }");
    return button;
}

void showTodoMark(QToolButton& button, bool completed) {
    const char* mark = completed ? "tags_completed1" : "tags_uncompleted1";
    button.setIcon(QIcon(QPixmap::fromImage(tagBrowserImage(mark))));
    button.setProperty("imageName", mark);
}

TodoToggle::TodoToggle(QWidget* host, Services services) : host_(host), services_(std::move(services)) {
    if (!services_.recorder) services_.recorder = [] { return theXPCManager().recorderCommunicator(); };
    if (!services_.post)
        services_.post = [](const std::string& name) {
            mnemix::NotificationCenter::defaultCenter().post(mnemix::Notification{name, {}});
        };
}

TodoToggle::~TodoToggle() = default;

std::optional<mnemix::TaggedMoment> TodoToggle::toggle(const mnemix::TaggedMoment& moment,
                                                       std::function<void(bool stored)> settled) {
    mnemix::TaggedMoment flipped = moment;
    // A todo without data gets some, or the flip would send it unchanged.
    if (!flipped.data) flipped.data.emplace();
    setTodoCompleted(flipped, !todoDataCompleted(moment.data));
    const auto recorder = services_.recorder();
    if (!recorder) {
        showFailure("The recorder is not connected.");
        return std::nullopt;
    }
    nlohmann::json json;
    mnemix::to_json(json, flipped);
    std::weak_ptr<bool> alive = alive_;
    recorder->saveTaggedMoment(json, [this, alive, post = services_.post, settled = std::move(settled)](
                                         bool ok, RequestError error) {
        std::optional<std::string> why;
        if (error)
            why = *error;
        else if (!ok)
            why = "The recorder did not store it.";
        mnemix::runOnMain([this, alive, post, settled, why] {
            post("newTaggedMoment");
            if (!alive.lock()) return;
            if (why) showFailure(*why);
            if (settled) settled(!why);
        });
    });
    return flipped;
}

void TodoToggle::showFailure(const std::string& why) {
    if (!host_) return;
    if (!alert_) alert_ = new MessageAlert(host_);
    AlertMessage message;
    message.title = "The todo was not changed";
    message.message = why;
    alert_->setMessage(message);
}

}  // namespace tavrinox
