#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

// One connection to the X display, with the EWMH atoms looked up. Without a
// display (no $DISPLAY, or the server does not answer) isConnected() is false
// and the layers built on it answer "nothing": no windows, no screens, no
// active window. Callers treat that as having no screen-recording permission.
// The connection may be used from any thread (xcb serialises requests).
class XConnection {
public:
    // An empty name connects to $DISPLAY.
    explicit XConnection(const std::string& displayName = {});
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // False without a display, and after the server has gone away.
    bool isConnected() const;

    // The socket to watch for events, -1 without a display.
    int fileDescriptor() const;

    // The process-wide connection to $DISPLAY, made on first use.
    static XConnection& shared();

    // xcb state for the sources in platform/x11 (see XcbDetail.h).
    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The text of a property of the root window (a STRING or UTF8_STRING, UTF-8
// here); none when unset or without a display.
std::optional<std::string> rootWindowText(const std::string& property,
                                          XConnection& x = XConnection::shared());

}  // namespace platform
