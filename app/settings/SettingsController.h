#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "SettingsViewModel.h"

namespace tavrinox {

class SettingsView;

// The settings window: one per process, with its own view model for as
// long as it is open, and one floating dialog panel for the pages' small
// forms. Main thread only.
class SettingsController : public QObject {
    Q_OBJECT
public:
    static SettingsController& shared();

    // What the rows reach; set by the app before the first window opens.
    void setServices(SettingsServices services) { services_ = std::move(services); }
    // Default: AppConfig::shared().
    void setConfig(AppConfig* config) { config_ = config; }
    // Dock retain and release while a window is open. Default: the
    // process's DockModeManager.
    void setDockRetain(std::function<void(bool retain)> retain) { dockRetain_ = std::move(retain); }

    // Opens the window or fronts the open one; a given group is selected.
    void show(std::optional<SettingsGroup::ID> groupID = std::nullopt);
    // Shows `view` in the dialog panel unless one is shown already (then
    // `view` is deleted). Escape closes it and goes no further.
    void showDialog(QWidget* view);
    // "pilvar://settings" opens the window, "pilvar://settings/<group id>"
    // on that group; false for any other address (nothing is opened).
    bool openURL(const QString& url);
    void closeDialog();

    QWidget* window() const { return window_; }
    QWidget* dialogWindow() const { return dialogWindow_; }
    SettingsViewModel* model() const { return model_; }
    SettingsView* view() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsController() = default;
    void windowWillClose();

    SettingsServices services_;
    AppConfig* config_ = nullptr;
    std::function<void(bool)> dockRetain_;
    QPointer<QWidget> window_;
    QPointer<QWidget> dialogWindow_;
    QPointer<SettingsViewModel> model_;
    QPointer<QWidget> view_;
    bool keyObserver_ = false;
};

}  // namespace tavrinox
