#include "framekit/FramePlayerModel.h"

#include <QLabel>
#include <QUrl>
#include <cmath>
#include <cstdio>

#include "cloud/DozaDidIzaduva.h"
#include "common/Log.h"
#include "common/MediaTime.h"
#include "framekit/FrameReader.h"
#include "framekit/PlayerCache.h"
#include "offline/MovieOfflineManager.h"
#include "offline/views/OfflineStatusViews.h"

namespace mnemix {

namespace {

// A playlist served over HTTP names its file by the address's path.
QString filePathOf(const std::string& path) {
    const QString text = QString::fromStdString(path);
    if (text.startsWith(QLatin1String("http"))) return QUrl(text).path();
    return text;
}

}  // namespace

FramePlayerModel::FramePlayerModel(FrameReader& frameReader) : frameReader_(frameReader) {
    // With a storage session the reader follows the session's manager, which
    // pauses it for a signed-out account; only without one does the player
    // ask for the folder's own. A folder without a destination has none.
    if (!cloud::DozaDidIzaduva::active()) {
        try {
            frameReader_.setMovieOfflineManager(
                offline::MovieOfflineManager::forRecordings(Path(frameReader_.baseURL())));
        } catch (const std::exception&) {
        }
    }
    requestMonitor_ = std::make_unique<RequestMonitor>(frameReader_);
    framePlayer_ = new FramePlayer;
    framePlayer_->setDelegate(this);
    framePlayer_->setFrameReader(&frameReader_);
    framePlayer_->setAllowFirstResponder(true);
    frameCount_ = frameReader_.currentResult().frameCount();
    // The player's list is still empty here: it shows nothing yet.
    framePlayer_->setFrameIndex(0);
    setSliderPos(0);

    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(static_cast<int>(refreshInterval * 1000));
    connect(timer_.get(), &QTimer::timeout, this, [this] { refresh(); });
    timer_->start();

    // The reader's events come on later turns of the main loop.
    subscriptions_.push_back(connect(
        &frameReader_, &FrameReader::framesCountDidChange, this, [this] { framesCountDidChange(); },
        Qt::QueuedConnection));
    subscriptions_.push_back(connect(
        &frameReader_, &FrameReader::framesDidChange, this, [this] { framesDidChange(); },
        Qt::QueuedConnection));
    subscriptions_.push_back(
        connect(&frameReader_, &FrameReader::movieOfflineManagerChanged, this, [this] { emit changed(); }));
    updateSliderRange();
    framePlayer_->setAllFrames(frameReader_.currentResult().frames);
}

FramePlayerModel::~FramePlayerModel() {
    free();
    if (framePlayer_) {
        framePlayer_->setDelegate(nullptr);
        if (!framePlayer_->parent()) delete framePlayer_.data();
    }
}

void FramePlayerModel::free() {
    timer_.reset();
    for (const auto& subscription : subscriptions_) disconnect(subscription);
    subscriptions_.clear();
    if (framePlayer_) framePlayer_->setFrameReader(nullptr);
}

QWidget* FramePlayerModel::offlineStatusView(QWidget* parent) const {
    if (auto manager = frameReader_.movieOfflineManager()) return new offline::StatusView(manager, parent);
    auto* label = new QLabel(offlineStatusText, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString FramePlayerModel::currentFile() const {
    std::lock_guard lock(mutex_);
    return currentFile_;
}

void FramePlayerModel::setSliderPos(double position) {
    sliderPos_ = position;
    // Outside what an index can hold the player keeps its frame.
    if (!std::isfinite(position) || std::abs(position) > 1e9) return;
    const int index = static_cast<int>(std::trunc(position));
    if (framePlayer_) framePlayer_->setFrameIndex(index);
    frameIndex_ = index;
    emit changed();
}

void FramePlayerModel::refresh() {
    {
        std::lock_guard lock(mutex_);
        if (!needsInfoUpdate_) return;
        needsInfoUpdate_ = false;
        file_ = currentFile_;
    }
    const auto shown = framePlayer_ ? framePlayer_->currentFrame() : std::nullopt;
    time_ = shown ? QString::fromStdString(CMTime::make(*shown, 600).asDate()) : QString();
    setSliderPos(framePlayer_ ? framePlayer_->frameIndex() : -1);
}

void FramePlayerModel::updateSliderRange() {
    const int count = framePlayer_ && framePlayer_->frameReader()
                          ? framePlayer_->frameReader()->currentResult().frameCount()
                          : frameReader_.currentResult().frameCount();
    sliderRange_ = {0, count > 0 ? count - 1 : 0};
}

void FramePlayerModel::framesCountDidChange() {
    printLine("framesCountDidChange");
    updateSliderRange();
    frameCount_ = frameReader_.currentResult().frameCount();
    emit changed();
}

void FramePlayerModel::framesDidChange() {
    // The shown frame is found again in the new list when it is still there.
    if (framePlayer_) framePlayer_->setAllFrames(frameReader_.currentResult().frames);
    emit changed();
}

// --- The player's reports ---

void FramePlayerModel::playerDidChange(FramePlayer&, const std::shared_ptr<CachedPlayer>& moviePlayer) {
    std::lock_guard lock(mutex_);
    currentFile_ = moviePlayer ? filePathOf(moviePlayer->path()) : QString();
    needsInfoUpdate_ = true;
}

void FramePlayerModel::speedDidChange(FramePlayer&, PlayerSpeed speed) {
    printLine(std::string("speedDidChange ") + caseName(speed));
}

void FramePlayerModel::positionDidChange(FramePlayer&, int) {
    std::lock_guard lock(mutex_);
    needsInfoUpdate_ = true;
}

void FramePlayerModel::outputMediaWillChange(FramePlayer&, bool) {}

void FramePlayerModel::requestNextSegment(FramePlayer&, int frameOffset) {
    printLine("requestNextSegmentWithFrameOffset " + std::to_string(frameOffset));
}

void FramePlayerModel::requestPreviousSegment(FramePlayer&, int frameOffset) {
    printLine("requestPreviousSegmentWithFrameOffset " + std::to_string(frameOffset));
}

bool FramePlayerModel::handleScrollWheelEvent(FramePlayer&, const QWheelEvent&, double) {
    return false;
}

void FramePlayerModel::didFinishPlayback(FramePlayer& player, PlayerSpeed speed) {
    speedDidChange(player, speed);
}

}  // namespace mnemix
