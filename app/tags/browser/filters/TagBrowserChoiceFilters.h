#pragma once

#include "tags/browser/TagBrowserState.h"
#include "tags/browser/filters/TagFilterPopup.h"

namespace tavrinox {

// The todo popup: "All", "Completed", "Incomplete", one at most; clicking
// the checked row again clears the filter.
class TagBrowserTodoFilter : public TagFilterPopup {
public:
    explicit TagBrowserTodoFilter(FilterBinding<TodoFilter> todoFilter, QWidget* parent = nullptr);
};

// The device popup: "Laptop" or "iPhone", one at most, cleared the same way.
class TagBrowserDeviceFilter : public TagFilterPopup {
public:
    explicit TagBrowserDeviceFilter(FilterBinding<DeviceFilter> deviceFilter, QWidget* parent = nullptr);
};

}  // namespace tavrinox
