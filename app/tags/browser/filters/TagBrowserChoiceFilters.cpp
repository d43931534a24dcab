#include "tags/browser/filters/TagBrowserChoiceFilters.h"

#include "tags/browser/TagBrowserImages.h"

namespace tavrinox {

namespace {

template <class Value>
struct RadioChoice {
    Value item;
    const char* label;
    const char* icon;  // none: no icon
};

// Radio rows: the row of the current value is checked; a click chooses its
// value, or none when it is the current one.
template <class Value, std::size_t N, class AddRow>
void addRadioRows(const char* rowName, const FilterBinding<Value>& binding,
                  const RadioChoice<Value> (&choices)[N], AddRow addRow) {
    for (const auto& c : choices) {
        const Value item = c.item;
        addRow(
            rowName, QString::fromUtf8(c.label), c.icon ? tagBrowserImage(c.icon) : QImage(),
            [binding, item] { return binding.get() == item; },
            [binding, item] { binding.set(binding.get() == item ? Value::none : item); });
    }
}

}  // namespace

TagBrowserTodoFilter::TagBrowserTodoFilter(FilterBinding<TodoFilter> todoFilter, QWidget* parent)
    : TagFilterPopup("TagBrowserTodoFilter", parent) {
    static const RadioChoice<TodoFilter> choices[] = {
        {TodoFilter::any, "All", nullptr},
        {TodoFilter::completed, "Completed", "tags_completed"},
        {TodoFilter::incomplete, "Incomplete", "tags_uncompleted"},
    };
    addRadioRows("TagBrowserTodoFilterItem", todoFilter, choices, [this](auto... row) { addRow(row...); });
}

TagBrowserDeviceFilter::TagBrowserDeviceFilter(FilterBinding<DeviceFilter> deviceFilter, QWidget* parent)
    : TagFilterPopup("TagBrowserDeviceFilter", parent) {
    static const RadioChoice<DeviceFilter> choices[] = {
        {DeviceFilter::laptop, "Laptop", "tags_laptop"},
        {DeviceFilter::smartphone, "iPhone", "tags_iphone"},
    };
    addRadioRows("TagBrowserDeviceFilterItem", deviceFilter, choices,
                 [this](auto... row) { addRow(row...); });
}

}  // namespace tavrinox
