#include "timeline/controller/MnemixModeController.h"

#include <QWidget>

namespace tavrinox {

struct MnemixModeController::Impl {
    QPointer<QWidget> window;
};

MnemixModeController& MnemixModeController::shared() {
    static MnemixModeController* controller = new MnemixModeController();
    return *controller;
}

MnemixModeController::MnemixModeController(MnemixModeServices services, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>()), services_(std::move(services)) {}

MnemixModeController::~MnemixModeController() = default;

QWidget* MnemixModeController::mnemixWindow() const {
    return d->window;
}

void MnemixModeController::setMnemixWindow(QWidget* window) {
    d->window = window;
}

}  // namespace tavrinox

namespace tavrinox {

// Placeholders until the controller's body lands.
void MnemixModeController::launch(bool, const MnemixMode& mode, bool) {
    emit mnemixModeWillLaunch();
    mode_ = mode;
    emit mnemixModeDidLaunch();
}

void MnemixModeController::quit() {
    emit mnemixModeDidQuit();
}

}  // namespace tavrinox
