#pragma once

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "calls/core/CallDatabase.h"

class QLabel;

class QSlider;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;

namespace tavrinox {

class CallDetailsModel;
class CallTranscriptList;
class CallTranscriptionController;
class CallTranscriptionViewModel;
class ChatSearchState;
struct CallsWindowServices;

// The title editor: Return submits, Escape cancels, and losing the keyboard
// ends the edit.
class CallTitleEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

signals:
    void submitted();
    void cancelled();
    void focusLost();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// The content of the calls window: header (title, date, participants and
// the steps to the neighbouring calls), "Open Viewer", the player row, the
// action row and the transcript. Draws the models and turns input into
// calls on them. Main thread.
class CallTranscriptionView : public QWidget {
    Q_OBJECT
public:
    explicit CallTranscriptionView(CallTranscriptionController& controller, QWidget* parent = nullptr);

    // Pieces the tests drive.
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QLabel* titleLabel() const { return title_; }
    std::vector<QLabel*> participantLabels() const;
    QToolButton* playButton() const { return play_; }
    QLabel* durationLabel() const { return durationText_; }

    // The menus' actions.
    void exportCall();
    void exportCall(const std::filesystem::path& chosen, const mnemix::Call& call);
    void copyTranscriptForSharing();
    void emailCall();
    void revealAudio();
    void trashClicked();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader(QVBoxLayout* column);
    void buildOpenViewerRow(QVBoxLayout* column);
    void buildPlayerRow(QVBoxLayout* column);
    void buildActionRow(QVBoxLayout* column);
    void callDidChange();
    void refresh();
    void refreshPlayer();
    void refreshOpenViewer();
    void refreshNeighbours();
    void startEditingTitle();
    void submitTitle();
    void endEditingTitle();
    void presentAlert(const QString& name, const QString& title, const QString& message,
                      const QString& confirm, std::function<void(bool confirmed)> done);
    void showNotice(const QString& name, const QString& text, const QString& details);
    void presentRemoveAlert();
    void presentCloseAlert();
    void showExtensionsMenu();
    void popUpMenu(QToolButton& button);

    CallTranscriptionController& controller_;
    CallTranscriptionViewModel& model_;
    ChatSearchState& search_;
    CallDetailsModel& callDetails_;
    CallsWindowServices& services_;

    QStackedLayout* stack_ = nullptr;
    QLabel* noCall_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QLabel* title_ = nullptr;
    CallTitleEditor* titleEditor_ = nullptr;
    QLabel* date_ = nullptr;
    QWidget* participants_ = nullptr;
    QToolButton* openViewer_ = nullptr;
    QToolButton* play_ = nullptr;
    QLabel* record_ = nullptr;
    QVariantAnimation* recordPulse_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* positionText_ = nullptr;
    QLabel* durationText_ = nullptr;
    QWidget* playerRow_ = nullptr;
    QToolButton* speed_ = nullptr;
    QToolButton* link_ = nullptr;
    QWidget* shareDivider_ = nullptr;
    QToolButton* share_ = nullptr;
    QWidget* extensionsDivider_ = nullptr;
    QToolButton* extensions_ = nullptr;
    QToolButton* trash_ = nullptr;
    CallTranscriptList* list_ = nullptr;

    bool editTitle_ = false;
    bool showFunctions_ = false;
    bool sliderDragging_ = false;
};

}  // namespace tavrinox
