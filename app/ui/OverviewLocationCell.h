#pragma once

#include <QLabel>
#include <QWidget>

#include "monitor/ActivityQueries.h"

namespace tavrinox {

// One visited place of the daily overview: a single line naming it, made in
// code (there are no interface files to load it from).
class OverviewLocationCell : public QWidget {
public:
    explicit OverviewLocationCell(QWidget* parent = nullptr);

    QLabel* label() const { return label_; }

    // The user's alias for the place when it has one, else its name.
    void showPlace(const mnemix::ActivityQueries::VisitedLocation& place);

private:
    QLabel* label_;
};

}  // namespace tavrinox
