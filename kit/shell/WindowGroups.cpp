#include "shell/WindowGroups.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

#include "common/TextHelpers.h"
#include "platform/UserDefaults.h"

namespace mnemix {

namespace {
constexpr const char* scheme = "pilvar";

bool isIdentifier(const std::string& text) {
    return std::find_if(WindowGroups::identifiers.begin(), WindowGroups::identifiers.end(),
                        [&](const char* id) { return text == id; }) != WindowGroups::identifiers.end();
}
}  // namespace

StringDefaultBinding::StringDefaultBinding(platform::UserDefaults& defaults, std::string key)
    : defaults_(&defaults), key_(std::move(key)) {}

std::string StringDefaultBinding::value() const {
    return defaults_->stringValue(key_).value_or("");
}

void StringDefaultBinding::setValue(const std::string& value) const {
    defaults_->set(key_, value);
}

WindowGroups::WindowGroups(DockVisibility* dock, platform::UserDefaults& defaults)
    : dock_(dock), defaults_(defaults) {
    for (const char* id : identifiers) groups_[id];
}

WindowGroups::~WindowGroups() {
    for (auto& [id, group] : groups_) {
        if (group.window) group.window->removeEventFilter(this);
        setRetained(group, false);
    }
}

std::optional<std::string> WindowGroups::groupForURL(const QString& url) {
    // Parsed by hand: QUrl lowercases the host, and the ids are case-sensitive.
    const QString prefix = QString(scheme) + "://";
    if (!url.startsWith(prefix, Qt::CaseInsensitive)) return std::nullopt;
    const auto id = url.mid(prefix.size()).toStdString();
    if (!isIdentifier(id)) return std::nullopt;
    return id;
}

bool WindowGroups::registerView(const std::string& identifier, WindowFactory factory) {
    const auto found = groups_.find(identifier);
    if (found == groups_.end()) return false;
    found->second.factory = std::move(factory);
    return true;
}

bool WindowGroups::openURL(const QString& url) {
    const auto id = groupForURL(url);
    if (!id) {
        // The address came from outside (the URL socket): escaped.
        qWarning("refused URL '%s'", loggableText(url.toUtf8().toStdString()).c_str());
        return false;
    }
    return open(*id);
}

bool WindowGroups::open(const std::string& identifier) {
    const auto found = groups_.find(identifier);
    if (found == groups_.end()) return false;
    auto& group = found->second;
    if (!group.window) {
        if (!group.factory) {
            qWarning("window group '%s' is not available", identifier.c_str());
            return false;
        }
        group.window = group.factory(*this);
        if (!group.window) {
            qWarning("window group '%s' is not available", identifier.c_str());
            return false;
        }
        // The group keeps its window for the next open.
        group.window->setAttribute(Qt::WA_DeleteOnClose, false);
        group.window->installEventFilter(this);
    }
    group.window->show();
    group.window->raise();
    group.window->activateWindow();
    return true;
}

QWidget* WindowGroups::window(const std::string& identifier) const {
    const auto found = groups_.find(identifier);
    return found == groups_.end() ? nullptr : found->second.window.get();
}

StringDefaultBinding WindowGroups::chatDebugInstructions() const {
    return StringDefaultBinding(defaults_, chatDebugInstructionsKey);
}

bool WindowGroups::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        if (auto* group = groupOf(watched)) setRetained(*group, event->type() == QEvent::Show);
    }
    return QObject::eventFilter(watched, event);
}

WindowGroups::Group* WindowGroups::groupOf(QObject* window) {
    for (auto& [id, group] : groups_)
        if (group.window.get() == window) return &group;
    return nullptr;
}

// Only changes are passed on, so repeated show or hide events keep the
// Dock counter balanced.
void WindowGroups::setRetained(Group& group, bool retained) {
    if (group.retained == retained) return;
    group.retained = retained;
    if (!dock_) return;
    if (retained)
        dock_->retain();
    else
        dock_->release();
}

}  // namespace mnemix
