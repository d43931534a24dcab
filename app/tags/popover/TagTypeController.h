#pragma once

#include <QImage>
#include <QStyledItemDelegate>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

class QListView;
class QStandardItemModel;

namespace tavrinox {

class MnemixSearchField;
class TagTypeController;

// One kind the type list offers.
struct TagOption {
    std::string id;  // the kind's raw value
    QString title;   // what the search matches
    QImage image;
};

class TagTypeControllerDelegate {
public:
    virtual ~TagTypeControllerDelegate() = default;
    // The user picked an option other than the current one; the new id is
    // the controller's `selectedId`.
    virtual void tagTypeDidChange(TagTypeController* controller) = 0;
    // The user left the list without picking.
    virtual void back() = 0;
};

// How a row of the list looks: 48 points high, icon and title, grey
// behind the selected row and the row under the pointer.
class TagOptionItem : public QStyledItemDelegate {
public:
    static constexpr int rowHeight = 48;
    static QColor highlightColor() { return QColor(107, 107, 119); }

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The type list page: the options filtered by a search over their titles,
// the row of the current kind selected.
class TagTypeController : public QWidget {
public:
    explicit TagTypeController(QWidget* parent = nullptr);

    TagTypeControllerDelegate* delegate = nullptr;  // not owned
    MnemixSearchField* searchField = nullptr;
    QListView* tableView = nullptr;
    std::vector<TagOption> items;
    // Indexes into `items` of the options the search lets through,
    // ascending; absent: all of them.
    std::optional<std::vector<int>> filteredItems;
    std::string selectedId;

    // Rebuilds the rows from `items` and the filter.
    void reloadData();
    // Selects the row of `selectedId`, or none when it is filtered out or
    // not offered.
    void updateSelection();
    // The search text trimmed and lowercased; empty shows every option.
    void applySearch();
    // Empties a search that holds more than blanks.
    void resetSearch();
    int numberOfRows() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void tableViewSelectionDidChange();
    void backAction();

    QStandardItemModel* model_;
    bool reloading_ = false;
};

}  // namespace tavrinox
