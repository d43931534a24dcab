#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "calls/CallTranscriptionViewModel.h"
#include "calls/ChatSearchState.h"
#include "calls/ExtensionCallInfo.h"
#include "common/Date.h"
#include "ui/MnemixSearchField.h"

class QKeyEvent;

namespace tavrinox {

class CallDetailsModel;
class CallTranscriptionView;

// What the calls window reaches outside itself; empty members take the
// app's own.
struct CallsWindowServices {
    // Default CallDetailsModel::shared().
    CallDetailsModel* callDetails = nullptr;
    CallTranscriptionServices model;
    CallExtensionServices extensions;
    // The recorder: a changed title and a removal, each with the call as
    // JSON; the answer may come on any thread. False when nothing could be
    // sent. Default: the recorder link.
    std::function<bool(const mnemix::Call& call, std::function<void(bool ok)> answer)> updateCallTitle;
    std::function<bool(const mnemix::Call& call, std::function<void(bool ok)> answer)> deleteCall;
    // The timeline: whether it is on screen, opening it at a moment, and
    // its call-details switch. Default: the shared timeline controller.
    std::function<bool()> timelineVisible;
    std::function<void(std::optional<mnemix::Date> at)> openTimeline;
    std::function<void()> toggleVideoCall;
    // Runs `changed` each time the timeline opened or closed, while
    // `context` lives. Default: the shared timeline controller's launch and
    // quit.
    std::function<void(QObject* context, std::function<void()> changed)> watchTimeline;
    // The desktop: a folder in the file manager, a file shown in its
    // folder, a folder the user picks (none when cancelled) and a new
    // e-mail with a file attached (false when no mail program took it).
    std::function<void(const std::filesystem::path& folder)> openFolder;
    std::function<void(const std::filesystem::path& file)> revealFile;
    std::function<std::optional<std::filesystem::path>(QWidget* parent)> chooseExportFolder;
    std::function<bool(const QString& subject, const QString& body, const std::filesystem::path& attachment)>
        sendEmail;
    // Whether Alt is held now. Default: the keyboard's state.
    std::function<bool()> optionKeyPressed;
};

// The calls window's panel: a tool window above others on every desktop,
// shown without taking the keyboard. Its close button asks the controller.
class CallTranscriptionPanel : public QWidget {
    Q_OBJECT
public:
    explicit CallTranscriptionPanel(std::function<bool()> shouldClose);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::function<bool()> shouldClose_;
};

// The one calls window of the process: its panel with the toolbar (the
// extension button and the search field), the search state, the keys and
// the close decision. It owns the window's model. Main thread.
class CallTranscriptionController : public QObject, public MnemixSearchFieldDelegate {
    Q_OBJECT
public:
    static constexpr int panelWidth = 480;
    static constexpr int panelHeight = 640;
    // Space between the panel and the screen's right edge at creation.
    static constexpr int screenMargin = 32;

    static CallTranscriptionController& shared();
    // The shared controller when it was made, else null.
    static CallTranscriptionController* existing();

    explicit CallTranscriptionController(CallsWindowServices services = {}, QObject* parent = nullptr);
    ~CallTranscriptionController() override;

    CallTranscriptionViewModel& model() { return *model_; }
    CallTranscriptionPanel* window() const { return window_; }
    ChatSearchState& searchState() { return searchState_; }
    MnemixSearchField* searchField() const { return searchField_; }
    CallTranscriptionView* view() const { return view_; }
    CallDetailsModel& callDetails() const { return *services_.callDetails; }
    CallsWindowServices& services() { return services_; }

    // The toolbar's actions.
    void search(const QString& text);
    void extensionMode();
    void searchFieldDidCancel(MnemixSearchField* field) override;

    // A key typed while the panel is active; true when it was handled.
    bool handleKeyDown(QKeyEvent* event);
    // The close button: never closes the panel itself.
    bool windowShouldClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    CallsWindowServices services_;
    ChatSearchState searchState_;
    std::unique_ptr<CallTranscriptionViewModel> model_;
    QPointer<CallTranscriptionPanel> window_;
    QPointer<CallTranscriptionView> view_;
    QPointer<MnemixSearchField> searchField_;
    QPointer<QToolButton> extensionButton_;
};

}  // namespace tavrinox
