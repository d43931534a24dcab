#pragma once

#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/x11/WindowList.h"

namespace platform {

// One entry of the display's window list, as a value. Properties read the
// dictionary; a required key that is missing or of another type reads as 0
// (bounds as an empty rectangle at the origin).
class CGWindow {
public:
    explicit CGWindow(WindowInfoDict dict) : dict_(std::move(dict)) {}

    const WindowInfoDict& dict() const { return dict_; }

    std::uint32_t number() const;
    std::uint32_t id() const { return number(); }
    std::int32_t pid() const;
    std::optional<QString> title() const;
    std::optional<QString> ownerName() const;
    float alpha() const;
    // Origin at the main screen's top-left corner, y down.
    QRectF bounds() const;
    bool isOnscreen() const;
    std::int64_t layer() const;
    std::int64_t storeType() const;
    std::int64_t sharingState() const;
    std::int64_t memoryUsage() const;
    bool backingLocationVideoMemory() const;

    // "<number> <pid> '<title>' <alpha>, (<x>, <y>, <w>, <h>), <onscreen>, <layer>"
    QString description() const;
    // "'<title>'" or "<No Title>".
    QString displayTitle() const;
    // "<number> <displayTitle> (<x>, <y>, <w>, <h>)"
    QString info() const;

    bool operator==(const CGWindow& other) const { return dict_ == other.dict_; }

    // Every client window, front to back; empty without a display.
    static std::vector<CGWindow> all();
    // The on-screen ones only.
    static std::vector<CGWindow> onScreen();
    // X11 has no window-server process. Its stand-in is the desktop shell:
    // the smallest pid owning an on-screen window outside the application
    // layers (panels, desktop), else the window manager's pid, else -1, which
    // owns no window. Decided on first use and kept for the process's life.
    static std::int32_t pidOfWindowServer();
    // The rule above over a given list, for the first use and for tests.
    static std::int32_t windowServerPid(const std::vector<CGWindow>& onScreen,
                                        std::optional<std::int32_t> windowManagerPid);

private:
    WindowInfoDict dict_;
};

// Swift-style text of a number: the shortest form that reads back, with
// ".0" on whole numbers ("1.0", "0.5", "1920.0").
QString decimalText(double value);
QString decimalText(float value);

// "<pid> '<bundle id>'", else "<pid> '<bundle path>'", else "<pid> 'no bundle'".
QString runningApplicationInfo(std::int32_t pid, const std::optional<QString>& bundleIdentifier,
                               const std::optional<QString>& bundlePath);

}  // namespace platform
