#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mnemix {

class MoviePreviewPlayer;
class MultiMovieWriter;
class Recorder;

// The recording comparison of the recorder's debug window: while it runs,
// the frame grabbed last and one player per high-resolution movie of the
// recorder's current writer group, reloaded every 3 s after the recorder
// flushed, so what was captured and what reached the movies can be compared.
// Main thread only.
class RecordingComparisonViewModel : public QObject {
    Q_OBJECT

public:
    struct UniqueAVPlayer {
        QUuid id;
        std::shared_ptr<MoviePreviewPlayer> avPlayer;
        std::string url;
        std::string name;
    };

    static constexpr double reloadInterval = 3.0;

    // The process's recorder, when it has one (the recorder process sets it).
    using RecorderSource = std::function<std::shared_ptr<Recorder>()>;

    static RecordingComparisonViewModel& shared();
    explicit RecordingComparisonViewModel(QObject* parent = nullptr);
    ~RecordingComparisonViewModel() override;

    void setRecorderSource(RecorderSource source) { recorderSource_ = std::move(source); }

    const QImage& cgImage() const { return cgImage_; }
    // The frame grabber's last frame while grabbed frames are published.
    void setCgImage(const QImage& image);
    const std::vector<UniqueAVPlayer>& uniqueAVPlayers() const { return uniqueAVPlayers_; }
    bool running() const { return running_; }
    // The reload timer; none while stopped.
    const QTimer* timer() const { return timer_.get(); }

    void start();
    void toggle();

signals:
    void cgImageChanged();
    void uniqueAVPlayersChanged();
    void runningChanged(bool running);

private:
    void reload();

    QImage cgImage_;
    std::vector<UniqueAVPlayer> uniqueAVPlayers_;
    bool running_ = false;
    std::unique_ptr<QTimer> timer_;
    RecorderSource recorderSource_;
};

}  // namespace mnemix
