#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>

#include "monitor/ActivityQueries.h"

namespace tavrinox {

class MapCanvas;

// The map popover of a place in the location filter: the map at the place,
// its address, its last visit and a field to rename it. Main thread only.
class PlaceMapPopover : public QWidget {
public:
    using Place = mnemix::ActivityQueries::VisitedLocation;
    PlaceMapPopover(Place place, QWidget* parent);

    QLabel* address() const { return address_; }

    void beginRename();
    void commitRename();
    // The recorder's rename (id, alias, reply); absent: nothing is sent.
    std::function<void(const std::string&, const std::string&, std::function<void(bool, std::string)>)> renamePlace;
    // After the recorder took the new name.
    std::function<void()> onRenamed;

    // The rename of the running app: through the recorder link, or absent.
    static bool renameThroughRecorder(const std::string& id, const std::string& alias,
                                      std::function<void(bool, std::string)> reply);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Place place_;
    MapCanvas* map_;
    QLabel* address_;
    QLabel* visitLabel_;
    QPushButton* nameButton_;
    QWidget* nameContainer_;
    QLineEdit* nameField_;
};

}  // namespace tavrinox
