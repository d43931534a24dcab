#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/CalendarRanges.h"
#include "edgedb/SpaceActivations.h"

class QStandardItemModel;
class QModelIndex;

namespace tavrinox {

class MnemixSpacesView;

// What the strip shows of one space, computed against `now` for a stretch
// that has not ended.
QString spaceName(const SpaceActivationTimes& space);
double spaceTotalDuration(const SpaceActivationTimes& space, mnemix::Date now);
std::vector<mnemix::DateRange> spaceActiveRanges(const SpaceActivationTimes& space, mnemix::Date now);
// "H:MM:SS"; "0:00:00" for what cannot be shown.
QString spaceTimeLabel(double seconds);

// The timeline's strip of desktop spaces: one tile per space with its name
// and active time, and the line naming the space at the frame on screen.
// A click on a tile toggles the space; the ranges of every selected space,
// in strip order, go to `applySpacesFilter`. The selection survives a new
// list. Main thread.
class MnemixSpacesController : public QObject {
public:
    explicit MnemixSpacesController(QObject* parent = nullptr);
    ~MnemixSpacesController() override;

    // Owned by the caller once placed in a parent.
    MnemixSpacesView* spacesView() const { return spacesView_; }

    std::function<void(std::vector<mnemix::DateRange>)> applySpacesFilter;

    const std::vector<SpaceActivationTimes>& spaces() const { return spaces_; }
    // Replaces the list; does not call applySpacesFilter.
    void setSpaces(std::vector<SpaceActivationTimes> spaces);
    // "Active: " and the space's name; none empties and hides the line.
    void setCurrentSpace(const std::optional<SpaceActivation>& activation);

private:
    void reloadData();
    void fill(int row);
    void didSelect(const QModelIndex& index);

    MnemixSpacesView* spacesView_;
    QStandardItemModel* model_;
    std::vector<SpaceActivationTimes> spaces_;
    std::set<std::string> selectedSpaces_;
};

}  // namespace tavrinox
