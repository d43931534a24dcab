#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Promise.h"
#include "platform/x11/WindowList.h"

namespace mnemix {

class ApplicationWindowDB;

// One entry of a window list: the display's dictionary of one window and its
// position in the list it was read with (-1 when it has none).
struct Window {
    platform::WindowInfoDict windowInfoDict;
    std::int64_t order = -1;

    // "kCGWindowNumber", 0 when missing.
    std::uint32_t number() const;
    // "kCGWindowName" when it is a text, else "".
    std::string title() const;

    // The live ApplicationWindow row of this window, created (inserted and
    // grouped) when the process's window-number table has none. Throws the
    // text error "Window.appWindow app <pid> not running" when the process
    // has no run, and the database's errors.
    std::shared_ptr<ApplicationWindowDB> appWindow() const;
};

// The display's current window list as entries with order -1, counted as one
// window-list event; empty when the display gives none.
std::vector<Window> copyWindowInfoList(std::uint32_t options);

// The error of a window lookup.
class WindowFindError : public std::runtime_error {
public:
    enum class Kind { waitForSysWindowNotFound };

    static WindowFindError waitForSysWindowNotFound(std::string text);

    Kind kind() const { return kind_; }
    // The searched text.
    const std::string& text() const { return text_; }

private:
    WindowFindError(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
};

// The first window of the display's full list (on screen or not) whose title
// contains `titleContaining` (case-sensitive), as an already settled promise;
// rejected with WindowFindError::waitForSysWindowNotFound when none does.
// The same over a given list.
Promise<Window> findSysWindow(const std::string& titleContaining, const std::vector<Window>& allWindows);

}  // namespace mnemix
