#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

#include "calls/core/CallDatabase.h"

class QWidget;

namespace tavrinox {

// The link of a shared call, or the reason there is none; neither after
// the user declined.
using CallShareDone = std::function<void(std::optional<QUrl> link, std::string error)>;

// What leaves the machine, said before a call is shared.
QString callShareQuestion(bool hasAudio);
// The same for that call: with its audio when it has a recording.
QString callShareQuestion(const mnemix::Call& call);

// Shares the call through the process's backend (kit CallSharing): the page
// and the audio go up, then the link is kept on the call and sent to the
// recorder. `audioProgress` hears the audio's part sent, 0 to 1.
void shareCall(const mnemix::Call& call, CallShareDone done, std::function<void(double)> audioProgress = {});

// Shares a call the user has agreed to share (a question of its own said
// what leaves) and shows the audio's progress in the status overlay.
// Without a cloud account `done` hears the text saying so, at once, and
// nothing is sent.
void shareAgreedCall(const mnemix::Call& call, CallShareDone done);

// Asks over `parent` (a window of its own without one) what leaves the
// machine, then shares as shareAgreedCall does.
void askAndShareCall(QWidget* parent, const mnemix::Call& call, CallShareDone done);

}  // namespace tavrinox
