#pragma once

#include <QString>

namespace platform {

// Types into the window that has the keyboard focus through XTest, as if the
// user pressed the keys: first `backspaces` times BackSpace, then `text`
// (any characters; those without a key of the current layout are put on a
// spare key code for their press). False without a display or XTest.
bool typeText(const QString& text, int backspaces = 0);

}  // namespace platform
