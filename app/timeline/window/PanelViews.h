#pragma once

#include <QWidget>

namespace tavrinox {

// The search panel's background, with the app's drop shadow.
class MnemixSearchView : public QWidget {
    Q_OBJECT
public:
    explicit MnemixSearchView(QWidget* parent = nullptr);
};

// The panel of playback statistics: 150 × 200, shown only when the
// performance monitor is switched on.
class PlaybackPerformanceView : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 150;
    static constexpr int height = 200;
    explicit PlaybackPerformanceView(QWidget* parent = nullptr);
};

}  // namespace tavrinox
