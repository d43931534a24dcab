#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "extensions/windows/ExtensionWindowHost.h"

class QWidget;
class QWebEngineProfile;
class QWindow;

namespace tavrinox::extensions {

class ExtensionWindow;

// The extension windows of this run: opens, re-renders and closes them,
// keeps their registry, and carries their events to the owning extension.
// Main thread only.
class ExtensionWindows : public ExtensionWindowHost {
    Q_OBJECT
public:
    struct WindowInfo {
        QPointer<ExtensionWindow> window;
        std::string extensionId;
        // "BackButton", "PrevButton", "NextButton"; a missing key is a
        // disabled button.
        std::map<std::string, bool> configuration;
        std::optional<std::string> tag;
    };

    ExtensionWindows(ExtensionWindowOwners& owners, ExtensionWindowServices services,
                     QObject* parent = nullptr);
    ~ExtensionWindows() override;

    // The window number, or throws ExtensionError (notFound for a window
    // of another extension, or a closed one without "reopen").
    std::int64_t render(const HTMLMessage& message, const std::string& extensionID);
    void render(const HTMLMessage& message, const std::string& extensionID, Rendered done) override;
    // Throws notFound ("Window ID not found") or notPermitted.
    void close(std::int64_t windowID, const std::string& extensionID);
    void close(std::int64_t windowID, const std::string& extensionID, Closed done) override;
    // Every window of the extension closes, each telling it so.
    void closeWindows(const std::string& extensionID) override;

    const WindowInfo* info(std::int64_t windowID) const;
    ExtensionWindowOwners& owners() { return owners_; }
    const ExtensionWindowServices& services() const { return services_; }

    // The timeline's level, or the normal one without a timeline window.
    int baseLevel() const;
    // Keeps the window's number.
    void setLevel(ExtensionWindow& window, int level) const;
    // Above the timeline and on its own, or a child window that moves and
    // orders with the timeline.
    void placeOnTop(ExtensionWindow& window, bool onTop) const;

    // A window's events, from the window itself.
    void publishWindowEvent(std::int64_t windowID, const std::string& event);
    void pageMessage(std::int64_t windowID, const QVariant& body);
    void windowShouldClose(std::int64_t windowID);
    void windowWillClose(std::int64_t windowID);

    // Whether the extension may read call audio through "ext": it offers
    // call functions, or it shows the call details.
    bool mayReadCalls(const std::string& extensionID) const;

private:
    QWebEngineProfile* profileFor(const std::string& extensionID);

    // The timeline of another process as a parent window of this one's.
    QWindow* timelineHandle() const;

    ExtensionWindowOwners& owners_;
    ExtensionWindowServices services_;
    std::map<std::int64_t, WindowInfo> windows_;
    // Every window made, closed ones too until they are deleted: each goes
    // before the profiles.
    std::vector<QPointer<ExtensionWindow>> made_;
    // One private profile per extension: its own "ext" handler, no disk.
    // Deleted a while after the last web window closed, made again with the
    // next window.
    std::map<std::string, QPointer<QWebEngineProfile>> profiles_;
    mutable std::unique_ptr<QWindow> foreignTimeline_;
};

// Registers the "ext" scheme; before the application object is made.
void registerExtensionScheme();

}  // namespace tavrinox::extensions
