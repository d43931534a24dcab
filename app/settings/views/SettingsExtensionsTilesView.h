#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <list>
#include <memory>

#include "common/MainTimer.h"
#include "settings/SettingsExtensionsTiles.h"

class QLabel;
class QHBoxLayout;

namespace tavrinox {

// The four browser tiles (Chrome, Firefox, Safari, "Chromium Browsers"):
// icon with the state's badge, title, and the action or status. Starts the
// checker's polls while on screen. "Copy link" turns to "Copied!" at a
// click and back a second after that click; a later click does not put
// the reset off.
class SettingsExtensionsTilesView : public QWidget {
    Q_OBJECT
public:
    // `timers` reset "Copied!" (Qt's by default).
    explicit SettingsExtensionsTilesView(SettingsExtensionsTilesContent& content, QWidget* parent = nullptr,
                                         mnemix::MainTimerFactory timers = {});
    ~SettingsExtensionsTilesView() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    QWidget* tile(const std::shared_ptr<mnemix::Browser>& browser, const QString& icon, const QString& title);
    void setPolling(bool polling);

    QPointer<SettingsExtensionsTilesContent> content_;
    QHBoxLayout* row_;
    QWidget* tiles_ = nullptr;
    QString copyTitle_ = QStringLiteral("Copy link");
    mnemix::MainTimerFactory timers_;
    // One per click; a fired one goes at the next click, never inside its
    // own callback.
    struct CopyReset {
        std::unique_ptr<mnemix::MainTimer> timer;
        bool fired = false;
    };
    std::list<CopyReset> copyResets_;
    bool polling_ = false;
};

}  // namespace tavrinox
