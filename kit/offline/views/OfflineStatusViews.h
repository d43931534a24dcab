#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "common/OperationQueue.h"

class QListWidget;
class QScrollArea;
class QVBoxLayout;

namespace mnemix {
class Storage;
}

namespace mnemix::offline {

class MovieOfflineManager;

// The diagnostic views of an offline-movie manager: a one-line status bar
// and the windows it opens (one per title, 480 × 300) for the storage, the
// switches and each queue. They read everything from the manager, its
// storage and queues at each redraw (on the queues' change announcements
// and a short timer for the manager's status). Main thread only.

// A text that acts on a click.
class TapLabel : public QLabel {
public:
    TapLabel(const QString& text, std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onTap_;
};

// One queue in the status bar: its name (green running, red suspended; a
// tap toggles) and "[n]" (a tap opens the queue's window).
class QueueView : public QWidget {
public:
    explicit QueueView(ObservableOperationQueue& queue, QWidget* parent = nullptr);
    void redraw();

private:
    ObservableOperationQueue& queue_;
    TapLabel* name_;
    TapLabel* count_;
    ChangePublisher::Subscription subscription_;
};

// The window of one queue: Pause/Continue, "[n]", Clear, the limit, and the
// first 500 operations.
class QueueContentView : public QWidget {
public:
    static constexpr int maxRows = 500;
    explicit QueueContentView(ObservableOperationQueue& queue, QWidget* parent = nullptr);
    void redraw();

private:
    void clear();

    ObservableOperationQueue& queue_;
    QPushButton* pause_;
    QLabel* count_;
    QPushButton* clear_;
    QLabel* limit_;
    QListWidget* list_;
    ChangePublisher::Subscription subscription_;
};

// The twelve switches, green on and red off; a tap inverts one.
class ConfigView : public QWidget {
public:
    explicit ConfigView(std::shared_ptr<MovieOfflineManager> manager, QWidget* parent = nullptr);
    void redraw();

private:
    std::shared_ptr<MovieOfflineManager> movieOffileManager_;
    std::vector<TapLabel*> rows_;
};

// The storage: its id, on-line/off-line, and on demand its configuration
// with every secret masked.
class StorageInfoView : public QWidget {
public:
    explicit StorageInfoView(std::shared_ptr<MovieOfflineManager> manager, QWidget* parent = nullptr);
    void redraw();

    // The configuration as shown: pretty JSON, "secretAccessKey", "key" and
    // "accessKeyId" replaced at every level by one mask of fixed length.
    static std::string maskedDetails(const Storage& storage);
    static constexpr char mask[] = "********";

private:
    std::shared_ptr<MovieOfflineManager> movieOffileManager_;
    bool showDetails_ = false;
    QLabel* id_;
    QPushButton* online_;
    QScrollArea* scroll_;
    QLabel* details_;
    QPushButton* toggle_;
    QTimer timer_;
};

// The status bar: "Storage" (green on-line, red off-line), the queue rows
// with the status line, "Scan" (disabled while work is in progress) and
// "Config".
class StatusView : public QWidget {
public:
    explicit StatusView(std::shared_ptr<MovieOfflineManager> manager, QWidget* parent = nullptr);
    void redraw();

private:
    std::shared_ptr<MovieOfflineManager> movieOffileManager_;
    QPushButton* storage_;
    QLabel* status_;
    QPushButton* scan_;
    std::vector<QueueView*> queues_;
    QTimer timer_;
};

}  // namespace mnemix::offline
