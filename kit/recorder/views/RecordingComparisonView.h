#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace mnemix {

class MoviePreviewPlayer;
class RecordingComparisonViewModel;

// Shows a movie player's picture, filling the view (no controls).
class PlayerView : public QWidget {
    Q_OBJECT

public:
    explicit PlayerView(std::shared_ptr<MoviePreviewPlayer> player, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<MoviePreviewPlayer> player_;
};

// The "RecordingComparison" pane: a Start/Stop button that toggles the
// model, then side by side the frame grabbed last (600 x 600, filled) and
// one player per high-resolution movie, each under its rendition's name and
// at least 400 high.
class RecordingComparisonView : public QWidget {
    Q_OBJECT

public:
    explicit RecordingComparisonView(RecordingComparisonViewModel& recordingComparison,
                                     QWidget* parent = nullptr);

    QPushButton* button() const { return button_; }

private:
    void updateRunning();
    void updateImage();
    void rebuildPlayers();

    RecordingComparisonViewModel& recordingComparison_;
    QPushButton* button_;
    QLabel* frame_;
    QVBoxLayout* players_;
};

}  // namespace mnemix
