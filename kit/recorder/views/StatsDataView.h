#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace mnemix {

class StatsData;

// The statistics pane: one row per counter (name, value), ascending by name.
// While on screen it refreshes its StatsData every 2 s, the first time 2 s
// after it appears; each pane keeps its own timer.
class StatsDataView : public QWidget {
    Q_OBJECT

public:
    explicit StatsDataView(StatsData& statsData, QWidget* parent = nullptr);
    ~StatsDataView() override;

    // The (name, value) texts as shown, top to bottom.
    std::vector<std::pair<QString, QString>> shownRows() const;
    // The running refresh timer; null while the pane is off screen.
    const QTimer* refreshTimer() const { return timer_.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();

    StatsData& statsData_;
    QVBoxLayout* rowsLayout_;
    std::unique_ptr<QTimer> timer_;
};

}  // namespace mnemix
