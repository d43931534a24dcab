#include <QMessageBox>
#include <QPushButton>

#include "calls/monitor/CallMonitor.h"
#include "common/MainThread.h"
#include "platform/session/DesktopServices.h"

namespace mnemix {

namespace {

class MessageBoxDialogs final : public RecordingCheckDialogs {
public:
    std::optional<int> alert(const std::string& message, const std::vector<std::string>& buttons) override {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Pilvar"), QString::fromStdString(message));
        std::vector<QPushButton*> added;
        for (const auto& title : buttons)
            added.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
        box.exec();
        for (std::size_t i = 0; i < added.size(); ++i)
            if (box.clickedButton() == added[i]) return static_cast<int>(i);
        return std::nullopt;
    }

    // Linux asks nobody: the microphone is there when the sound server has
    // a capture source.
    void requestMicrophoneAccess(std::function<void(bool)> granted) override {
        const bool present = platform::desktop::hasCaptureSource(2000);
        runOnMain([granted = std::move(granted), present] { granted(present); });
    }
};

}  // namespace

std::shared_ptr<RecordingCheckDialogs> RecordingCheckDialogs::system() {
    return std::make_shared<MessageBoxDialogs>();
}

}  // namespace mnemix
