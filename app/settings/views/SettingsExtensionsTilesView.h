#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "settings/SettingsExtensionsTiles.h"

class QLabel;
class QHBoxLayout;

namespace tavrinox {

// The four browser tiles (Chrome, Firefox, Safari, "Chromium Browsers"):
// icon with the state's badge, title, and the action or status. Starts the
// checker's polls while on screen.
class SettingsExtensionsTilesView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsExtensionsTilesView(SettingsExtensionsTilesContent& content, QWidget* parent = nullptr);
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
    bool polling_ = false;
};

}  // namespace tavrinox
