// The accessibility half of the window monitor: observers per application,
// elements per window, documents, focus from notifications, and the
// private-window test.
#include <QStringList>
#include <cstdio>
#include <map>

#include "monitor/WindowMonitor/ObservedApp.h"
#include "monitor/WindowMonitor/PrivateWindowRules.h"
#include "monitor/WindowMonitor/WindowMonitor.h"

namespace mnemix {

namespace {

namespace attr = platform::ax::attr;
namespace notification = platform::ax::notification;

void print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString errorText(const std::exception& error) {
    if (auto* ax = dynamic_cast<const AXError*>(&error)) return ax->text();
    if (auto* fail = dynamic_cast<const AXFail*>(&error)) return fail->text();
    return QString::fromUtf8(error.what());
}

template <typename T>
QString descriptions(const std::vector<std::shared_ptr<T>>& items) {
    QStringList parts;
    for (const auto& item : items) parts << item->description();
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

// The window number of the element an attribute of `app` names; none
// without it, on a failed read, or when the number cannot be read.
std::optional<std::uint32_t> windowIdOf(const AXUIElement& app, const QString& attribute) {
    try {
        auto element = getAttribute<AXUIElement>(app, attribute);
        if (!element) return std::nullopt;
        return cgWindowId(*element);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool sameElement(const std::optional<AXUIElement>& known, const AXUIElement& element) {
    return known && *known == element;
}

}  // namespace

std::shared_ptr<WindowMonitor::Window> WindowMonitor::WindowList::find(const AXUIElement& ax) const {
    try {
        if (getAttribute<QString>(ax, attr::role) != QStringLiteral("AXWindow")) return nullptr;
        return find(cgWindowId(ax));
    } catch (const std::exception& error) {
        print(QStringLiteral("findByAXUIElementGetWindow(") + ax.printed() + QStringLiteral(") ") +
              errorText(error));
        return nullptr;
    }
}

void WindowMonitor::Window::updateDocument() {
    if (!hasDocument) return;
    if (!ax) {
        document.reset();
        return;
    }
    try {
        document = getAttribute<QString>(*ax, attr::document);
    } catch (const std::exception&) {
        document.reset();
    }
}

void WindowMonitor::Window::updateIsPrivate(bool searchTree) {
    if (isPrivate || !monitor_) return;
    const auto bundleIdentifier = monitor_->bundleIdentifier(pid);
    if (!bundleIdentifier) return;
    const PrivateBrowserFamily family = privateBrowserFamily(*bundleIdentifier);
    if (family == PrivateBrowserFamily::none) {
        isPrivate = false;
        return;
    }
    try {
        // The window manager's title is what the browsers mark; the
        // element's title is the fallback for a window off the list.
        std::optional<QString> title = monitor_->windowTitle(cgWindowId);
        if ((!title || title->isEmpty()) && ax) title = getAttribute<QString>(*ax, attr::title);
        if (title && isPrivateWindowTitle(family, *title)) {
            isPrivate = true;
            return;
        }
        if (family == PrivateBrowserFamily::chromium && searchTree && ax && hasPrivateModeButton(*ax)) {
            isPrivate = true;
            return;
        }
        // A browser window whose title is not there yet (a fresh window)
        // cannot be judged; it stays undecided rather than counted as
        // not private.
        if (!title || title->isEmpty()) return;
        isPrivate = false;
    } catch (const std::exception& error) {
        print(errorText(error));
    }
}

void WindowMonitor::Application::updateWindowIds() {
    if (!observedApp) {
        mainWindowId.reset();
        focusWindowId.reset();
        return;
    }
    mainWindowId = windowIdOf(observedApp->axApp, attr::mainWindow);
    focusWindowId = windowIdOf(observedApp->axApp, attr::focusedWindow);
}

void WindowMonitor::ensureObservation() {
    const auto apps = visibleApps();
    for (const auto& app : apps) {
        if (app->observedApp) continue;
        try {
            app->observedApp = std::make_unique<ObservedApp>(
                app->pid,
                [this](ObservedApp& observed, const AXUIElement& element, const QString& name) {
                    handleAXEvent(observed, element, name);
                },
                *accessibility_);
        } catch (const std::exception& error) {
            print(QStringLiteral("ensureObservation ") + errorText(error));
            continue;
        }
        app->updateWindowIds();
        if (!app->focusWindowId) app->focusWindowId = activeWindowOf(app->pid);
    }

    std::map<std::int32_t, std::vector<std::shared_ptr<Window>>> byPid;
    for (const auto& window : visibleWindows())
        if (!window->ax) byPid[window->pid].push_back(window);
    for (const auto& [pid, windows] : byPid) ensureObservation(pid, windows);

    std::vector<std::shared_ptr<Window>> windowsLeft;
    for (const auto& window : visibleWindows()) {
        if (window->ax) continue;
        bool dock = false;
        for (const auto& app : apps)
            if (app->pid == window->pid && app->isDock) dock = true;
        if (!dock) windowsLeft.push_back(window);
    }
    std::vector<std::shared_ptr<Application>> appsLeft;
    for (const auto& app : apps)
        if (!app->observedApp) appsLeft.push_back(app);
    if (!windowsLeft.empty() || !appsLeft.empty())
        print(QStringLiteral("still needs observation ") + descriptions(windowsLeft) + QStringLiteral(" ") +
              descriptions(appsLeft));
    publishFacts();
}

void WindowMonitor::ensureObservation(std::int32_t pid, const std::vector<std::shared_ptr<Window>>& windows) {
    auto app = applicationObserver->find(pid);
    if (!app || !app->observedApp || app->isDock) return;
    std::vector<AXUIElement> elements;
    try {
        elements = getAttribute<std::vector<AXUIElement>>(app->observedApp->axApp, attr::windows)
                       .value_or(std::vector<AXUIElement>{});
    } catch (const std::exception&) {
    }
    if (elements.size() < windows.size())
        print(QStringLiteral("ensureObservation pid:%1 want %2 windows from AX, got %3")
                  .arg(pid)
                  .arg(windows.size())
                  .arg(elements.size()));
    for (const AXUIElement& element : elements) {
        std::uint32_t number = 0;
        try {
            number = cgWindowId(element);
        } catch (const std::exception&) {
            continue;  // printed and logged by cgWindowId
        }
        auto window = windowsObserver->find(number);
        if (!window) continue;
        const bool fresh = !sameElement(window->ax, element);
        window->ax = element;
        if (fresh) {
            window->updateDocument();
            window->updateIsPrivate();
        }
    }
}

void WindowMonitor::handleAXEvent(ObservedApp& app, const AXUIElement& element, const QString& name) {
    ++eventCount;
    ++perAppEventCount[app.pid];

    if (name == notification::uiElementDestroyed) {
        std::shared_ptr<Window> gone;
        for (const auto& window : windowsObserver->windows)
            if (sameElement(window->ax, element)) {
                gone = window;
                break;
            }
        if (!gone) return;
        const std::uint32_t number = gone->cgWindowId;
        windowsObserver->remove(number);
        if (auto owner = applicationObserver->find(app.pid); owner && owner->focusWindowId == number)
            owner->focusWindowId.reset();
        updateFocus();
        triggerUpdate();
        publishFacts();
        return;
    }

    std::shared_ptr<Window> window;
    for (const auto& known : windowsObserver->windows)
        if (sameElement(known->ax, element)) {
            window = known;
            break;
        }
    if (!window) window = windowsObserver->find(element);
    if (window) {
        ++perWindowEventCount[window->cgWindowId];
        const bool fresh = !sameElement(window->ax, element);
        window->ax = element;
        if (fresh) {
            window->updateDocument();
            window->updateIsPrivate();
        }
    } else {
        try {
            if (getAttribute<QString>(element, attr::role) == QStringLiteral("AXWindow")) {
                const std::uint32_t number = cgWindowId(element);
                window = std::make_shared<Window>(number, app.pid, this);
                windowsObserver->windows.push_back(window);
                window->ax = element;
                window->updateDocument();
                window->updateIsPrivate();
            }
        } catch (const std::exception& error) {
            print(QStringLiteral("insering window in axEvent ") + element.printed() + QStringLiteral(" ") +
                  errorText(error));
        }
    }

    auto application = applicationObserver->find(app.pid);
    const std::optional<std::uint32_t> number =
        window ? std::optional<std::uint32_t>(window->cgWindowId) : std::nullopt;
    if (name == notification::titleChanged) {
        if (window) {
            window->updateDocument();
            // A browser window that opened without its title is judged now.
            window->updateIsPrivate();
        }
    } else if (name == notification::focusedWindowChanged) {
        if (application) application->focusWindowId = number ? number : activeWindowOf(app.pid);
        updateFocus();
    } else if (name == notification::mainWindowChanged) {
        if (application) {
            application->mainWindowId = number;
            application->focusWindowId =
                application->observedApp ? windowIdOf(application->observedApp->axApp, attr::focusedWindow)
                                         : std::nullopt;
            if (!application->focusWindowId) application->focusWindowId = activeWindowOf(app.pid);
        }
        updateFocus();
    }
    triggerUpdate();
    publishFacts();
}

void WindowMonitor::dumpAX(std::uint32_t cgWindowId) const {
    auto window = windowsObserver->find(cgWindowId);
    QString text;
    if (window && window->ax) dumpTree(*window->ax, 0, text);
    print(text.isEmpty() ? QStringLiteral("-") : text);
}

}  // namespace mnemix
