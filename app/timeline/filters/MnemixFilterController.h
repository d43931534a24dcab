#pragma once

#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "timeline/filters/FilterSections.h"

namespace tavrinox {

class FilterSectionCell;

// What the filter panel hands the timeline.
class MnemixFilterControllerDelegate {
public:
    virtual ~MnemixFilterControllerDelegate() = default;
    // The moments to show, sorted by start; empty when the selections have
    // none in common; the single default range for no filter.
    virtual void applyFilterRanges(std::vector<mnemix::DateRange> ranges) = 0;
    virtual void setFilterPanelVisible(bool visible) = 0;
};

// Where the panel's entries come from; each read may run on any thread.
struct MnemixFilterServices {
    std::function<std::vector<std::string>()> applicationNames;
    std::function<std::vector<VisitedPlace>()> visitedPlaces;
    // Absent, or empty, without desktop-space data.
    std::function<std::vector<SpaceActivationTimes>()> spaces;
    // Per application name, the closed ranges it was active in.
    std::function<std::map<std::string, std::vector<mnemix::DateRange>>(mnemix::Date, mnemix::Date)> activeAppIntervals;
    // Whether the Space row is wanted (desktop-space data on and present).
    std::function<bool()> spaceSectionWanted;
    std::function<mnemix::Date()> now;
    // The recorder's rename of a place; absent without a recorder link.
    std::function<void(const std::string&, const std::string&, std::function<void(bool, std::string)>)> renamePlace;
};

// The timeline's filter panel: the section list (Application, Date,
// Location and, with desktop-space data, Space) beside the chosen section.
// Every change intersects the date range with the periods of the chosen
// places, spaces and applications and hands the result to the delegate.
// Main thread only.
class MnemixFilterController : public QWidget, public MnemixFilterGeoControllerDelegate {
public:
    explicit MnemixFilterController(MnemixFilterServices services = {}, QWidget* parent = nullptr);
    ~MnemixFilterController() override;

    MnemixFilterControllerDelegate* delegate = nullptr;  // not owned

    MnemixFilterDateController* dateFilterController() const { return date_; }
    const std::vector<FilterSectionCell*>& menuItems() const { return menuItems_; }
    const std::string& filterDescription() const { return filterDescription_; }

    void applyFilters() override;
    void reloadLocationSection() override;
    void reloadApplicationSection();
    void reloadSpaceSection(std::function<void(MnemixFilterSpaceController&)> completion = {});
    void clearAllFilters();
    void resetDefaultRange();
    // The recorded span, widened to whole days.
    void setDefaultRange(mnemix::DateRange span);
    void addSpaceSection();
    // Takes the Space row out of the section list; nothing without one.
    void removeSpaceSection();
    FilterSectionCell* menuItem(const QWidget* section) const;
    void selectSection(int row);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    FilterSectionCell* makeRow(const char* icon, const char* title);
    void relayoutRows();
    template <class T, class F>
    void loadInBackground(std::function<T()> read, F apply);

    MnemixFilterServices services_;
    MnemixFilterAppController* app_;
    MnemixFilterDateController* date_;
    MnemixFilterGeoController* geo_;
    MnemixFilterSpaceController* space_;
    QStackedWidget* tabs_;
    QWidget* sectionList_;
    QPushButton* clearAll_;
    std::vector<FilterSectionCell*> menuItems_;
    std::string filterId_;
    std::string filterDescription_;
    bool ignoreChange_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
