#pragma once

#include <QPointer>
#include <QWidget>

#include "settings/SettingsWhitelistContent.h"

class QLabel;
class QVBoxLayout;

namespace tavrinox {

class SettingsSwitch;

// The capture filter block: the mode switch, then the lists of the mode
// in force, each entry with its Remove button. Rebuilt from the content at
// every change; keeps no state of its own.
class SettingsWhitelistContentView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWhitelistContentView(SettingsWhitelistContent& content, QWidget* parent = nullptr);

private:
    void rebuild();
    QPointer<SettingsWhitelistContent> content_;
    SettingsSwitch* switch_;
    QLabel* modeLabel_;
    QLabel* allowLabel_;
    QLabel* blockLabel_;
    QWidget* lists_ = nullptr;
    QVBoxLayout* layout_;
};

}  // namespace tavrinox
