#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frames/AVImageGenerator.h"
#include "recordings/FrameList.h"

namespace mnemix {
class FrameReader;
namespace sql {
class DatabasePool;
}
}  // namespace mnemix

namespace tavrinox {

class VisualSearchView;

// What the visual search window reads; empty members take the app's own.
struct VisualSearchServices {
    // The app's one frame reader: the hits' pictures and the first frame.
    mnemix::FrameReader* frameReader = nullptr;
    // app.db: the system monitor's read-only pool.
    std::shared_ptr<mnemix::sql::DatabasePool> db;
    // The frame pictures' generators.
    AVImageGeneratorCache* images = nullptr;
};

// The developer's picture search over the focused-window index: a query
// field over a grid of the hits' frames (small rendition), newest first,
// each cell's tooltip naming the hit. Its window holds it. Main thread.
class VisualSearchController2 : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int cellSize = 200;
    static constexpr int lineSpacing = 4;
    static constexpr int highlightRole = Qt::UserRole + 1;

    // One cell of the grid.
    struct Cell {
        std::unique_ptr<AVFileImageDataProvider> avPreviewProvider;
        QImage image;
        bool highlight = false;
        // Filled when the cell was first asked for.
        bool prepared = false;
        bool hasMovie = false;
        // The picture could not be had; it is not asked for again.
        bool failed = false;
        QString toolTip;
        std::uint64_t request = 0;
    };

    // A window on the main screen inset by 300 on every side, untitled until
    // the first query.
    static VisualSearchController2* showVisualSearchWindow(VisualSearchServices services = {});

    const FrameList& frameList() const { return frameList_; }
    QWidget* window() const;

    // Runs the query field's text as typed; the window's title becomes the
    // number of hits.
    void doQuery();
    // The selected cell's highlight flips.
    void didSelect(int row);
    // Cancels the pending pictures of cells no longer on screen.
    void cellsLeftScreen();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    VisualSearchController2(VisualSearchServices services, QWidget* window);
    Cell& prepare(int row) const;
    void load(int row) const;

    VisualSearchServices services_;
    VisualSearchView* visualSearchView_;
    FrameList frameList_;
    mutable std::vector<Cell> cells_;
    // Pictures by their provider's cache key (movie and time).
    mutable std::map<std::string, QImage> images_;
    mutable std::uint64_t lastRequest_ = 0;
};

}  // namespace tavrinox
