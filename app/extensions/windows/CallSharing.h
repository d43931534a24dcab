#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

namespace mnemix {
class Call;
}

namespace tavrinox::extensions {

// Uploads a call's share page and answers its link, or an error text.
using CallSharer = std::function<void(const mnemix::Call&,
                                      std::function<void(std::optional<QUrl> link, std::string error)>)>;
// Shares the call (absent `share`: as a failed upload): the link goes on the
// clipboard with "Link Copied!" for 5 s; a failure shows "Call share failed"
// for 5 s and goes to the crash reporter. Main thread.
void shareCallCopyingLink(const mnemix::Call& call, const CallSharer& share,
                          const std::function<void(const QString& text, double seconds)>& showStatus);

}  // namespace tavrinox::extensions
