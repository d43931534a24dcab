#pragma once

#include <QWidget>

#include "framekit/RequestMonitor.h"

class QLabel;
class QVBoxLayout;

namespace mnemix {

// A request monitor's history as a live list: totals per resolution, one
// row per fetch (speed symbol, short path, size and speed, or a spinner
// while it runs; a click copies the quoted path) and the legend of the
// symbols. The monitor runs while the view is shown; hiding it stops the
// monitor, which empties the history. Main thread only; the monitor must
// outlive the view. Rows are named "request"; the totals box "totals".
class RequestHistoryView : public QWidget {
    Q_OBJECT

public:
    RequestHistoryView(RequestMonitor& monitor, GetResolution getResolution, QWidget* parent = nullptr);

    static std::string defaultGetResolution(const std::string& path) {
        return RequestMonitor::defaultGetResolution(path);
    }
    // What a click on the row of `path` puts on the clipboard.
    static QString copiedText(const std::string& path);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();

    RequestMonitor& monitor_;
    GetResolution getResolution_;
    QWidget* totals_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
};

}  // namespace mnemix
