#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

#include "calls/LiveTranscriptionViewModel.h"

namespace tavrinox {

class CallDetailsModel;
class LiveTranscriptionView;

struct LiveTranscriptionControllerServices {
    LiveTranscriptionServices model;
    // Sends a changed title to the recorder with the answer's completion;
    // false when nothing could be sent. Default: the recorder link.
    std::function<bool(const mnemix::Call& call, std::function<void(bool ok)> answer)> updateCallTitle;
    // The calls model told of a stored title. Default: the shared one.
    CallDetailsModel* callDetails = nullptr;
};

// The live transcript popover of the floating button: one model and one
// view for the process, shown in a dark 320×240 popup above the button. A
// click outside or the pointer leaving the view closes it. Main thread.
class LiveTranscriptionController : public QObject {
    Q_OBJECT
public:
    static constexpr int width = 320;
    static constexpr int height = 240;
    static constexpr int cornerRadius = 10;

    static LiveTranscriptionController& shared();
    // The shared one when it was made.
    static LiveTranscriptionController* existing();
    explicit LiveTranscriptionController(LiveTranscriptionControllerServices services = {},
                                         QObject* parent = nullptr);
    ~LiveTranscriptionController() override;

    LiveTranscriptionViewModel& model() { return model_; }
    LiveTranscriptionView* view() const { return view_; }
    bool isShown() const;
    // Opens the popover at the floating button (its frame on screen); shown
    // already or no button: nothing.
    void show(std::optional<QRect> button);
    void close();

private:
    LiveTranscriptionControllerServices services_;
    LiveTranscriptionViewModel model_;
    QPointer<QWidget> window_;
    // Lives in the popup.
    LiveTranscriptionView* view_ = nullptr;
};

// Opens the live transcript for the call recorded now: refreshes the calls
// model at the present moment and shows its current call; nothing while
// the popover is shown, nothing without a call. `button` gives the
// floating button's frame, after it put its other popovers away.
void showLiveTranscription(CallDetailsModel& details, LiveTranscriptionController& live,
                           const std::function<std::optional<QRect>()>& button);

}  // namespace tavrinox
