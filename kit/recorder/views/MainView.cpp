#include "recorder/views/MainView.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdlib>

#include "browser/BrowserTreesViewModel.h"
#include "browser/TabShotHistoryViewModel.h"
#include "browser/views/BrowserTreesView.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/views/HostedViewWindow.h"
#include "db/ApplicationWindowViewModel.h"
#include "framekit/FramePlayer.h"
#include "framekit/FrameReader.h"
#include "history/views/ApplicationWindowListView.h"
#include "monitor/WindowMonitor/WindowMonitor.h"
#include "monitor/views/WindowMonitorDebugView.h"
#include "recorder/FocusData.h"
#include "recorder/PreferenceData.h"
#include "recorder/RecordingComparisonViewModel.h"
#include "recorder/ScreenRecorderViewModel.h"
#include "recorder/StatsData.h"
#include "recorder/views/FocusDataView.h"
#include "recorder/views/PreferenceDataView.h"
#include "recorder/views/RecordingComparisonView.h"
#include "recorder/views/ScreenRecorderView.h"
#include "recorder/views/StatsDataView.h"
#include "recorder/views/TabShotHistoryView.h"

namespace mnemix {

namespace {

struct Hooks {
    RecorderDebugActions actions;
    MainView::ViewFactory storageConfigView;
    MainView::ViewFactory audioCaptureView;
    QPointer<HostedViewWindow> recordingsPlayer;
    QPointer<HostedViewWindow> storagePlayer;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

// The recordings of a folder in the frame player, with the reader it plays
// from. free() lets go of the reader before the window ends.
class RecordingsPlayerView : public QWidget {
public:
    explicit RecordingsPlayerView(const QString& folder)
        : reader_(std::make_unique<FrameReader>(folder.toStdString(), nullptr, true)),
          player_(new FramePlayer(this)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(player_);
        player_->setFrameReader(reader_.get());
        player_->setAllFrames(reader_->currentResult().frames);
        player_->seekToEnd();
    }
    void free() { player_->setFrameReader(nullptr); }

private:
    std::unique_ptr<FrameReader> reader_;
    FramePlayer* player_;
};

}  // namespace

void MainView::setRecorderActions(RecorderDebugActions actions) {
    hooks().actions = std::move(actions);
}

void MainView::setStorageConfigViewFactory(ViewFactory factory) {
    hooks().storageConfigView = std::move(factory);
}

void MainView::setAudioCaptureViewFactory(ViewFactory factory) {
    hooks().audioCaptureView = std::move(factory);
}

HostedViewWindow* MainView::recordingsPlayerWindow() {
    return hooks().recordingsPlayer.data();
}

QString MainView::playerPath() {
    if (const char* path = std::getenv("PLAYER_PATH")) return QString::fromLocal8Bit(path);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Tirnel/Tavrinox/Recordings");
}

MainView::MainView(QWidget* parent) : QWidget(parent), tabs_(new QTabWidget(this)) {
    auto* stack = new QVBoxLayout(this);
    stack->setAlignment(Qt::AlignLeft);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(4, 4, 4, 4);
    auto add = [&](const char* label, std::function<void()> action) {
        auto* button = new QPushButton(QString::fromLatin1(label), this);
        button->setObjectName(QString::fromLatin1(label));
        connect(button, &QPushButton::clicked, this, [action = std::move(action)] {
            if (action) action();
        });
        buttons->addWidget(button, 0, Qt::AlignVCenter);
        return button;
    };
    add("Quit", [] {
        if (auto& quit = hooks().actions.quit) quit();
    });
    add("Grab", [] {
        if (auto& grab = hooks().actions.grab) grab();
    });
    add("Close", [] {
        if (auto& close = hooks().actions.close) close();
    });
    add("Player", [this] { openPlayer(); });
    add("StoragePlayer", [this] {
        openStoragePlayer();
    })->setEnabled(static_cast<bool>(hooks().storageConfigView));
    buttons->addStretch(1);
    stack->addLayout(buttons);
    stack->addWidget(tabs_, 1);

    // A pane wider or taller than the 600 x 800 window scrolls inside its tab.
    auto addTab = [this](QWidget* pane, const QString& label) {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(pane);
        tabs_->addTab(scroll, label);
    };
    tabs_->setUsesScrollButtons(true);
    addTab(new PreferenceDataView(PreferenceData::global()), QStringLiteral("Preferences"));
    addTab(new history::ApplicationWindowListView(ApplicationWindowViewModel::shared()),
           QStringLiteral("Windows"));
    addTab(new BrowserTreesView(BrowserTreesViewModel::shared(), QString()), QStringLiteral("Visits"));
    addTab(new TabShotHistoryView(TabShotHistoryViewModel::shared()), QStringLiteral("TabShots"));
    // "PilvarPro" shows the cloud session's own view while one is active;
    // this build has no cloud session, so the tab never exists.
    addTab(new ScreenRecorderView(ScreenRecorderViewModel::shared()), QStringLiteral("ScreenShots"));
    addTab(new FocusDataView(FocusDataViewModel::shared()), QStringLiteral("Focus"));
    addTab(new WindowMonitorDebugView(WindowMonitor::global()), QStringLiteral("WindowMonitor"));
    addTab(new StatsDataView(StatsData::global()), QStringLiteral("Stats"));
    addTab(new RecordingComparisonView(RecordingComparisonViewModel::shared()),
           QStringLiteral("RecordingComparison"));
    if (hooks().audioCaptureView)
        if (auto view = hooks().audioCaptureView()) addTab(view.release(), QStringLiteral("AudioCapture"));
}

QWidget* MainView::pane(int index) const {
    auto* scroll = qobject_cast<QScrollArea*>(tabs_->widget(index));
    return scroll ? scroll->widget() : nullptr;
}

QPushButton* MainView::button(const QString& label) const {
    return findChild<QPushButton*>(label);
}

void MainView::openPlayer() {
    if (auto* window = hooks().recordingsPlayer.data()) {
        HostedViewWindow::create(nullptr, window->windowTitle(), 0, 0, {});
        return;
    }
    auto view = std::make_unique<RecordingsPlayerView>(playerPath());
    RecordingsPlayerView* player = view.get();
    hooks().recordingsPlayer =
        HostedViewWindow::create(std::move(view), QStringLiteral("RecordingsPlayer"), 480, 300, [player] {
            player->free();
            hooks().recordingsPlayer.clear();
        });
}

void MainView::openStoragePlayer() {
    if (auto* window = hooks().storagePlayer.data()) {
        HostedViewWindow::create(nullptr, window->windowTitle(), 0, 0, {});
        return;
    }
    if (!hooks().storageConfigView) return;
    auto view = hooks().storageConfigView();
    if (!view) return;
    hooks().storagePlayer = HostedViewWindow::create(std::move(view), QStringLiteral("StoragePlayer"), 480,
                                                     300, [] { hooks().storagePlayer.clear(); });
}

}  // namespace mnemix
