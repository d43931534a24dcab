#pragma once

#include <QString>
#include <optional>

#include "monitor/WindowMonitor/AXAccess.h"

namespace mnemix {

// The browsers whose private windows can be told from the window itself.
enum class PrivateBrowserFamily { none, firefox, safari, chromium };

// The family of a browser by its bundle identifier: the macOS identifiers
// "org.mozilla.firefox", "com.apple.Safari", "com.google.Chrome",
// "com.brave.Browser" and "org.chromium.Chromium", or a Linux desktop id or
// executable the application table maps to one of them (firefox,
// firefox-esr, google-chrome, chromium, brave-browser ...).
PrivateBrowserFamily privateBrowserFamily(const QString& bundleIdentifier);

// Whether a window title marks a private window of the family. Both the
// macOS forms and the forms the Linux builds put into the window manager's
// title:
//   Firefox  "<page> - (Private Browsing)", "<page> - (Privater Modus)" (macOS);
//            "<page> — Mozilla Firefox Private Browsing" and the older
//            "<page> - Mozilla Firefox (Private Browsing)", also German
//            "Privater Modus" and without a page title (Linux);
//   Safari   the last ", " piece is "Private Browsing" or "„Privates Surfen“";
//   Chromium "<page> - Google Chrome (Incognito)", "... - Chromium (Inkognito)",
//            "... - Brave (Private)" ... (Linux).
// Normal titles of the Linux builds always end with the browser's name, so a
// page's own title cannot fake these suffixes.
bool isPrivateWindowTitle(PrivateBrowserFamily family, const QString& title);

// Chromium browsers on macOS mark a private window with a toolbar button
// whose help text names the mode. Searches the element's tree depth-first,
// parent before children, for an "AXButton" whose "AXHelp" contains
// "Private", "Privat", "Incognito" or "Inkognito". Stops after `maxElements`
// elements without a hit and answers false. A failed read throws its AXError
// or AXFail.
bool hasPrivateModeButton(const AXUIElement& window, int maxElements = 2000);

}  // namespace mnemix
