#pragma once

#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "timeline/filters/FilterModels.h"

namespace tavrinox {

class DatePickerController;

// What a section asks of the filter panel.
class MnemixFilterBaseControllerDelegate {
public:
    virtual ~MnemixFilterBaseControllerDelegate() = default;
    // The section's selection or range changed: compute the filter again.
    virtual void applyFilters() = 0;
};
class MnemixFilterGeoControllerDelegate : public MnemixFilterBaseControllerDelegate {
public:
    virtual void reloadLocationSection() = 0;
};

// The sections' list: a plain click toggles a row (as a Ctrl-click would),
// leaving the other rows as they are. It is left out of the focus chain.
class MnemixFilterTypeTableView : public QListWidget {
public:
    explicit MnemixFilterTypeTableView(QWidget* parent = nullptr);
    // Rows that show a button while hovered (the places) report it here.
    std::function<void(int row)> onHoverButton;
    int hoveredRow() const { return hoveredRow_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int hoveredRow_ = -1;
};

// A row of a section: check mark, title (the search match in bold), a grey
// look under the pointer and, for places, a map button while hovered.
class MnemixFilterItemDelegate : public QStyledItemDelegate {
public:
    MnemixFilterItemDelegate(MnemixFilterTypeTableView* list, bool withButton);
    std::string searchText;  // trimmed, lower-cased
    static QRect buttonRect(const QRect& row);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    MnemixFilterTypeTableView* list_;
    bool withButton_;
};

// The list shared by every section: entries, the selection as ascending
// entry indices carried over new entries, and the call back to the panel.
class MnemixFilterBaseController : public QWidget {
public:
    static constexpr int rowHeight = 26;
    explicit MnemixFilterBaseController(QWidget* parent = nullptr);

    MnemixFilterBaseControllerDelegate* delegate = nullptr;  // not owned

    MnemixFilterTypeTableView* tableView() const { return tableView_; }
    const std::vector<FilterItem>& items() const { return items_; }
    // New entries: the selection follows the entries still present; the
    // panel hears of it when the number of selected entries changed.
    void setItems(std::vector<FilterItem> items);
    const std::vector<int>& selectedItems() const { return selectedItems_; }
    // Empties the selection without telling the panel (clear all).
    void clearSelection();

    virtual std::string selectionSummary() const { return {}; }

protected:
    // The entry index of a row.
    virtual int entryOfRow(int row) const { return row; }
    virtual int rowCount() const { return int(items_.size()); }
    // The list's selection as the user left it.
    virtual void userSelectionChanged(std::vector<int> rows);
    // Rebuilds the rows and selects the selected entries' rows.
    void reloadList();
    virtual void restoreSelection();
    void selectRows(const std::vector<int>& rows);
    void tellDelegate();

    MnemixFilterTypeTableView* tableView_;
    MnemixFilterItemDelegate* rowDelegate_ = nullptr;
    std::vector<FilterItem> items_;
    std::vector<int> selectedItems_;
    bool restoring_ = false;
};

// A section with a search field above its list (applications, spaces,
// places): selected entries stay on top while searching.
class MnemixSearchableFilterController : public MnemixFilterBaseController {
public:
    explicit MnemixSearchableFilterController(bool withButton, QWidget* parent = nullptr);
    QLineEdit* searchField() const { return searchField_; }
    void applySearch();
    // Closing the panel forgets the search.
    void clearSearch();

protected:
    int entryOfRow(int row) const override;
    int rowCount() const override;
    void userSelectionChanged(std::vector<int> rows) override;
    void restoreSelection() override;

    QLineEdit* searchField_;
    std::optional<std::vector<int>> filteredItems_;
};

class MnemixFilterAppController : public MnemixSearchableFilterController {
public:
    explicit MnemixFilterAppController(QWidget* parent = nullptr) : MnemixSearchableFilterController(false, parent) {}
    std::string selectionSummary() const override { return tavrinox::selectionSummary("Apps: ", items_, selectedItems_); }
};

class MnemixFilterSpaceController : public MnemixSearchableFilterController {
public:
    explicit MnemixFilterSpaceController(QWidget* parent = nullptr) : MnemixSearchableFilterController(false, parent) {}
    std::vector<SpaceActivationTimes> spaces;
    void reloadItems();
    std::vector<mnemix::DateRange> selectedDateRanges(mnemix::Date now) const;
    // The frame details panel's space: the only selected one, a user's choice.
    void selectSpace(const std::string& id);
    std::string selectionSummary() const override {
        return tavrinox::selectionSummary("Spaces: ", items_, selectedItems_);
    }
};

class MnemixFilterGeoController : public MnemixSearchableFilterController {
public:
    explicit MnemixFilterGeoController(QWidget* parent = nullptr);
    std::vector<VisitedPlace> locations;
    void reloadItems();
    std::vector<mnemix::DateRange> selectedDateRanges(mnemix::Date now) const;
    std::string selectionSummary() const override {
        return tavrinox::selectionSummary("Location: ", items_, selectedItems_);
    }
    // False while a place's map popover is open: the panel stays then.
    bool canHideFilter() const { return !mapPopover_; }
    QWidget* mapPopover() const { return mapPopover_; }
    // Opens the map popover of a row's place.
    void showMap(int row);
    // The recorder's rename of a place: (id, alias, reply(ok, error)).
    // Absent without a recorder link: nothing is sent.
    std::function<void(const std::string&, const std::string&, std::function<void(bool, std::string)>)> renamePlace;

private:
    QPointer<QWidget> mapPopover_;
};

// The date section: presets, the two day buttons and the calendar picker.
class MnemixFilterDateController : public MnemixFilterBaseController {
public:
    // `now` is read each time the presets are rebuilt.
    explicit MnemixFilterDateController(std::function<mnemix::Date()> now, QWidget* parent = nullptr);

    mnemix::Date startDate() const { return state_.startDate; }
    mnemix::Date endDate() const { return state_.endDate; }
    mnemix::DateRange defaultRange() const { return state_.defaultRange; }
    void setDefaultRange(mnemix::DateRange range) { state_.defaultRange = range; }
    DateFilterState::Picker pickerState() const { return state_.picker; }
    DatePickerController* datePicker() const { return picker_; }

    void reloadPresets();
    void resetToDefaultRange();
    void clampToDefaultRange();
    std::string selectionSummary() const override;
    // A day picked in the calendar.
    void didPick(mnemix::Date day);

protected:
    void userSelectionChanged(std::vector<int> rows) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void toggle(DateFilterState::Picker bound);
    void updateDatePicker();
    void selectMatchingPreset();
    void retitle();

    std::function<mnemix::Date()> now_;
    DateFilterState state_;
    QPushButton* startButton_;
    QPushButton* endButton_;
    DatePickerController* picker_;
};

}  // namespace tavrinox
