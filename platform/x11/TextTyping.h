#pragma once

#include <QString>

namespace platform {

// Types into the window that has the keyboard focus through XTest, as if the
// user pressed the keys: first `backspaces` times BackSpace, then `text`
// (any characters: a key's own or, with Shift, its second symbol; others are
// lent a key code that has none, put back a few seconds after the last
// typing). False without a display or XTest.
bool typeText(const QString& text, int backspaces = 0);

}  // namespace platform
