#include "calls/views/LiveTranscriptionController.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"
#include "calls/CallDetailsModel.h"
#include "calls/views/LiveTranscriptionView.h"
#include "menubar/MetaOverlay/OverlayViewController.h"

namespace tavrinox {

namespace {

LiveTranscriptionController* liveController = nullptr;

// The popup's dark rounded frame.
class LiveTranscriptionPopup : public QWidget {
public:
    LiveTranscriptionPopup() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint) {
        setObjectName(QStringLiteral("LiveTranscriptionPopup"));
        setFixedSize(LiveTranscriptionController::width, LiveTranscriptionController::height);
        QPalette dark = palette();
        dark.setColor(QPalette::Window, QColor(30, 30, 34));
        dark.setColor(QPalette::Base, QColor(30, 30, 34));
        dark.setColor(QPalette::WindowText, QColor(235, 235, 240));
        dark.setColor(QPalette::Text, QColor(235, 235, 240));
        dark.setColor(QPalette::Button, QColor(50, 50, 56));
        dark.setColor(QPalette::ButtonText, QColor(235, 235, 240));
        setPalette(dark);
        setAutoFillBackground(true);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), LiveTranscriptionController::cornerRadius,
                               LiveTranscriptionController::cornerRadius);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
        new QVBoxLayout(this);
        layout()->setContentsMargins(0, 0, 0, 0);
    }
};

}  // namespace

LiveTranscriptionController& LiveTranscriptionController::shared() {
    if (!liveController) liveController = new LiveTranscriptionController();
    return *liveController;
}

LiveTranscriptionController* LiveTranscriptionController::existing() {
    return liveController;
}

LiveTranscriptionController::LiveTranscriptionController(LiveTranscriptionControllerServices services,
                                                         QObject* parent)
    : QObject(parent), services_(std::move(services)), model_(services_.model) {
    if (!services_.updateCallTitle)
        services_.updateCallTitle = [](const mnemix::Call& call, std::function<void(bool)> answer) {
            auto communicator = theXPCManager().recorderCommunicator();
            if (!communicator) return false;
            communicator->updateCallTitle(
                nlohmann::json(call),
                [answer = std::move(answer)](bool ok, const RequestError&) { answer(ok); });
            return true;
        };
    if (!services_.callDetails) services_.callDetails = &CallDetailsModel::shared();
    window_ = new LiveTranscriptionPopup();
    view_ = new LiveTranscriptionView(model_, [this](const mnemix::Call& call) {
        CallDetailsModel* details = services_.callDetails;
        services_.updateCallTitle(call, [details](bool ok) { details->reloadCallDetails(ok); });
    });
    window_->layout()->addWidget(view_);
    connect(view_, &LiveTranscriptionView::dismissRequested, this, &LiveTranscriptionController::close);
}

LiveTranscriptionController::~LiveTranscriptionController() {
    delete window_;
    if (liveController == this) liveController = nullptr;
}

bool LiveTranscriptionController::isShown() const {
    return window_ && window_->isVisible() && view_ && view_->isVisible();
}

void LiveTranscriptionController::show(std::optional<QRect> button) {
    if (isShown() || !button || !window_) return;
    window_->move(OverlayViewController::popoverOrigin(window_->size(), *button));
    window_->show();
}

void LiveTranscriptionController::close() {
    if (window_) window_->hide();
}

void showLiveTranscription(CallDetailsModel& details, LiveTranscriptionController& live,
                           const std::function<std::optional<QRect>()>& button) {
    if (live.isShown()) return;
    details.refresh();
    details.update(mnemix::Date::now());
    const auto call = details.currentCall();
    if (!call) return;
    live.show(button ? button() : std::nullopt);
    live.model().update(call, details.date());
}

}  // namespace tavrinox
