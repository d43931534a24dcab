#include "platform/atspi/AtspiElement.h"

#include <QHash>

#include "platform/atspi/AtspiBus.h"
#include "platform/atspi/WindowMatch.h"
#include "platform/x11/WindowList.h"

namespace platform::ax::detail {

namespace {

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

constexpr int maxSearchNodes = 2000;  // bounds walks through foreign trees

QString attributeValue(AtspiAccessible* accessible, const char* key) {
    GErrorSlot error;
    GHashTable* table = atspi_accessible_get_attributes(accessible, error.out());
    if (!table) return {};
    QString out;
    if (auto* v = static_cast<const char*>(g_hash_table_lookup(table, key))) out = QString::fromUtf8(v);
    g_hash_table_unref(table);
    return out;
}

// Breadth-first search below `root` (root excluded) for the first object
// whose role is `role`, at most `maxDepth` levels down.
AccessiblePtr findByRole(AtspiAccessible* root, AtspiRole role, int maxDepth) {
    std::vector<std::pair<AccessiblePtr, int>> queue;
    queue.emplace_back(retained(root), 0);
    int visited = 0;
    for (std::size_t i = 0; i < queue.size() && visited < maxSearchNodes; ++i, ++visited) {
        if (queue[i].second >= maxDepth) continue;
        std::vector<AccessiblePtr> children;
        if (childrenOf(queue[i].first.get(), children) != AXErrorCode::success) continue;
        for (auto& child : children) {
            AtspiRole r;
            if (roleOf(child.get(), r) == AXErrorCode::success && r == role) return std::move(child);
            queue.emplace_back(std::move(child), queue[i].second + 1);
        }
    }
    return {};
}

AccessiblePtr findFocused(AtspiAccessible* root) {
    std::vector<AccessiblePtr> stack;
    stack.push_back(retained(root));
    int visited = 0;
    while (!stack.empty() && visited++ < maxSearchNodes) {
        AccessiblePtr node = std::move(stack.back());
        stack.pop_back();
        bool focused = false;
        if (hasState(node.get(), ATSPI_STATE_FOCUSED, focused) == AXErrorCode::success && focused)
            return node;
        std::vector<AccessiblePtr> children;
        if (childrenOf(node.get(), children) != AXErrorCode::success) continue;
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    }
    return {};
}

AXErrorCode activeWindow(AtspiAccessible* application, AccessiblePtr& window) {
    std::vector<AccessiblePtr> windows;
    if (auto rc = windowsOf(application, windows); rc != AXErrorCode::success) return rc;
    for (auto& w : windows) {
        bool active = false;
        if (hasState(w.get(), ATSPI_STATE_ACTIVE, active) == AXErrorCode::success && active) {
            window = std::move(w);
            return AXErrorCode::success;
        }
    }
    return AXErrorCode::noValue;
}

// The top-level window that holds `accessible` (itself when it is one).
AccessiblePtr containingWindow(AtspiAccessible* accessible) {
    AccessiblePtr node = retained(accessible);
    for (int depth = 0; node && depth < 64; ++depth) {
        AtspiRole role;
        if (roleOf(node.get(), role) != AXErrorCode::success) return {};
        if (isWindowRole(role)) return node;
        GErrorSlot error;
        node = AccessiblePtr(atspi_accessible_get_parent(node.get(), error.out()));
    }
    return {};
}

int actionIndex(AtspiAction* action, const QString& wanted) {
    GErrorSlot error;
    const int count = atspi_action_get_n_actions(action, error.out());
    // "AXPress" is what toolkits call click, press or activate.
    static const char* const pressNames[] = {"click", "press", "activate", "jump", "toggle"};
    for (const char* name : pressNames) {
        for (int i = 0; i < count; ++i) {
            const QString n = takeText(atspi_action_get_action_name(action, i, error.out()));
            if (wanted == action::press ? n.compare(QLatin1String(name), Qt::CaseInsensitive) == 0
                                        : n == wanted)
                return i;
        }
        if (wanted != action::press) break;
    }
    return -1;
}

// AT-SPI counts text in characters (code points), the callers in UTF-16
// units as the macOS interface does.
qsizetype utf16Offset(const QString& text, gint characters) {
    qsizetype units = 0;
    for (gint i = 0; i < characters && units < text.size(); ++i)
        units += (text[units].isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    return units;
}

gint characterOffset(const QString& text, qsizetype units) {
    gint characters = 0;
    for (qsizetype i = 0; i < units && i < text.size(); ++characters)
        i += (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
    return characters;
}

AXErrorCode wholeText(AtspiText* text, QString& out) {
    GErrorSlot error;
    const gint count = atspi_text_get_character_count(text, error.out());
    if (error) return error.code();
    out = takeText(atspi_text_get_text(text, 0, count, error.out()));
    return error ? error.code() : AXErrorCode::success;
}

}  // namespace

AXErrorCode GErrorSlot::code(bool forAction) const {
    if (!error_) return AXErrorCode::success;
    return axErrorFromDBus(QString(), message(), forAction);
}

QString takeText(gchar* text) {
    std::unique_ptr<gchar, GFree> owned(text);
    return text ? QString::fromUtf8(text) : QString();
}

bool isWindowRole(AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_FILE_CHOOSER:
        case ATSPI_ROLE_ALERT:
            return true;
        default:
            return false;
    }
}

QString axRoleName(AtspiRole role, std::optional<AtspiRole> parentRole) {
    const bool inMenuBar = parentRole && *parentRole == ATSPI_ROLE_MENU_BAR;
    switch (role) {
        case ATSPI_ROLE_APPLICATION:
            return QStringLiteral("AXApplication");
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_FILE_CHOOSER:
        case ATSPI_ROLE_ALERT:
            return QStringLiteral("AXWindow");
        case ATSPI_ROLE_MENU_BAR:
            return QStringLiteral("AXMenuBar");
        case ATSPI_ROLE_MENU:
        case ATSPI_ROLE_MENU_ITEM:
            return inMenuBar
                       ? QStringLiteral("AXMenuBarItem")
                       : (role == ATSPI_ROLE_MENU ? QStringLiteral("AXMenu") : QStringLiteral("AXMenuItem"));
        case ATSPI_ROLE_POPUP_MENU:
            return QStringLiteral("AXMenu");
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM:
            return QStringLiteral("AXMenuItem");
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_TOGGLE_BUTTON:
            return QStringLiteral("AXButton");
        case ATSPI_ROLE_CHECK_BOX:
            return QStringLiteral("AXCheckBox");
        case ATSPI_ROLE_RADIO_BUTTON:
        case ATSPI_ROLE_PAGE_TAB:
            return QStringLiteral("AXRadioButton");
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
            return QStringLiteral("AXStaticText");
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
            return QStringLiteral("AXTextField");
        case ATSPI_ROLE_PARAGRAPH:
            return QStringLiteral("AXTextArea");
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_FRAME:
            return QStringLiteral("AXWebArea");
        case ATSPI_ROLE_SCROLL_PANE:
            return QStringLiteral("AXScrollArea");
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX:
            return QStringLiteral("AXList");
        case ATSPI_ROLE_TABLE:
        case ATSPI_ROLE_TREE_TABLE:
            return QStringLiteral("AXTable");
        case ATSPI_ROLE_TREE:
            return QStringLiteral("AXOutline");
        case ATSPI_ROLE_TABLE_ROW:
        case ATSPI_ROLE_TREE_ITEM:
            return QStringLiteral("AXRow");
        case ATSPI_ROLE_TABLE_CELL:
            return QStringLiteral("AXCell");
        case ATSPI_ROLE_IMAGE:
        case ATSPI_ROLE_ICON:
            return QStringLiteral("AXImage");
        case ATSPI_ROLE_LINK:
            return QStringLiteral("AXLink");
        case ATSPI_ROLE_TOOL_BAR:
            return QStringLiteral("AXToolbar");
        case ATSPI_ROLE_PAGE_TAB_LIST:
            return QStringLiteral("AXTabGroup");
        case ATSPI_ROLE_COMBO_BOX:
            return QStringLiteral("AXComboBox");
        case ATSPI_ROLE_SLIDER:
            return QStringLiteral("AXSlider");
        case ATSPI_ROLE_SCROLL_BAR:
            return QStringLiteral("AXScrollBar");
        case ATSPI_ROLE_PROGRESS_BAR:
            return QStringLiteral("AXProgressIndicator");
        case ATSPI_ROLE_SPLIT_PANE:
            return QStringLiteral("AXSplitGroup");
        case ATSPI_ROLE_HEADING:
            return QStringLiteral("AXHeading");
        case ATSPI_ROLE_TOOL_TIP:
            return QStringLiteral("AXHelpTag");
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_SECTION:
        case ATSPI_ROLE_GROUPING:
        case ATSPI_ROLE_STATUS_BAR:
            return QStringLiteral("AXGroup");
        default:
            return QStringLiteral("AXUnknown");
    }
}

std::optional<QString> axSubroleName(AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_FRAME:
            return QStringLiteral("AXStandardWindow");
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_FILE_CHOOSER:
        case ATSPI_ROLE_ALERT:
            return QStringLiteral("AXDialog");
        case ATSPI_ROLE_PASSWORD_TEXT:
            return QStringLiteral("AXSecureTextField");
        default:
            return std::nullopt;
    }
}

AXErrorCode roleOf(AtspiAccessible* accessible, AtspiRole& role) {
    GErrorSlot error;
    role = atspi_accessible_get_role(accessible, error.out());
    if (error) return error.code();
    return role == ATSPI_ROLE_INVALID ? AXErrorCode::invalidUIElement : AXErrorCode::success;
}

AXErrorCode extentsOf(AtspiAccessible* accessible, QRectF& extents) {
    GObjectPtr<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
    if (!component) return AXErrorCode::attributeUnsupported;
    GErrorSlot error;
    AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out());
    if (!rect) return error ? error.code() : AXErrorCode::cannotComplete;
    extents = QRectF(rect->x, rect->y, rect->width, rect->height);
    g_boxed_free(ATSPI_TYPE_RECT, rect);
    return AXErrorCode::success;
}

AXErrorCode hasState(AtspiAccessible* accessible, AtspiStateType state, bool& has) {
    GObjectPtr<AtspiStateSet> set(atspi_accessible_get_state_set(accessible));
    if (!set) return AXErrorCode::failure;
    has = atspi_state_set_contains(set.get(), state);
    return AXErrorCode::success;
}

AXErrorCode childrenOf(AtspiAccessible* accessible, std::vector<AccessiblePtr>& children) {
    GErrorSlot error;
    const int count = atspi_accessible_get_child_count(accessible, error.out());
    // A time-out gives -1 without an error.
    if (error || count < 0) return error ? error.code() : AXErrorCode::cannotComplete;
    children.clear();
    for (int i = 0; i < count && i < maxSearchNodes; ++i) {
        AccessiblePtr child(atspi_accessible_get_child_at_index(accessible, i, error.out()));
        if (error) return error.code();
        if (child) children.push_back(std::move(child));
    }
    return AXErrorCode::success;
}

AXErrorCode windowsOf(AtspiAccessible* application, std::vector<AccessiblePtr>& windows) {
    std::vector<AccessiblePtr> children;
    if (auto rc = childrenOf(application, children); rc != AXErrorCode::success) return rc;
    windows.clear();
    for (auto& child : children) {
        // An application that stops answering midway gives no list: a part
        // would read as closed windows.
        AtspiRole role;
        const auto roleRead = roleOf(child.get(), role);
        if (roleRead == AXErrorCode::cannotComplete) return roleRead;
        if (roleRead != AXErrorCode::success || !isWindowRole(role)) continue;
        // Toolkits keep closed windows as children; only shown ones count.
        bool visible = false;
        const auto stateRead = hasState(child.get(), ATSPI_STATE_VISIBLE, visible);
        if (stateRead == AXErrorCode::cannotComplete) return stateRead;
        if (stateRead != AXErrorCode::success || !visible) continue;
        windows.push_back(std::move(child));
    }
    return AXErrorCode::success;
}

AXErrorCode applicationOf(std::int32_t pid, AccessiblePtr& application) {
    if (pid <= 0) return AXErrorCode::illegalArgument;
    if (!ensureAtspi()) return AXErrorCode::apiDisabled;
    AccessiblePtr desktop(atspi_get_desktop(0));
    if (!desktop) return AXErrorCode::cannotComplete;
    std::vector<AccessiblePtr> apps;
    if (auto rc = childrenOf(desktop.get(), apps); rc != AXErrorCode::success) return rc;
    for (auto& app : apps) {
        GErrorSlot error;
        const guint appPid = atspi_accessible_get_process_id(app.get(), error.out());
        if (!error && static_cast<std::int32_t>(appPid) == pid) {
            application = std::move(app);
            return AXErrorCode::success;
        }
    }
    // Not (yet) on the bus: still starting, or not accessible at all.
    return AXErrorCode::cannotComplete;
}

bool sameObject(AtspiAccessible* a, AtspiAccessible* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    auto* oa = reinterpret_cast<AtspiObject*>(a);
    auto* ob = reinterpret_cast<AtspiObject*>(b);
    if (!oa->app || !ob->app || !oa->path || !ob->path) return false;
    return g_strcmp0(oa->app->bus_name, ob->app->bus_name) == 0 && g_strcmp0(oa->path, ob->path) == 0;
}

QString printedForm(AtspiAccessible* accessible) {
    auto* object = reinterpret_cast<AtspiObject*>(accessible);
    const char* bus = object && object->app ? object->app->bus_name : "?";
    const char* path = object && object->path ? object->path : "?";
    return QStringLiteral("<AXUIElement %1 %2>").arg(QString::fromUtf8(bus), QString::fromUtf8(path));
}

std::shared_ptr<AtspiElement> AtspiElement::application(std::int32_t pid) {
    auto element = std::make_shared<AtspiElement>(AccessiblePtr());
    element->applicationPid_ = pid;
    return element;
}

AtspiAccessible* AtspiElement::resolve(AXErrorCode& error) const {
    error = AXErrorCode::success;
    if (!ensureAtspi()) {
        error = AXErrorCode::apiDisabled;
        return nullptr;
    }
    if (!accessible_ && applicationPid_ > 0) error = applicationOf(applicationPid_, accessible_);
    if (!accessible_ && error == AXErrorCode::success) error = AXErrorCode::invalidUIElement;
    return accessible_.get();
}

AXErrorCode AtspiElement::settle(AXErrorCode code) const {
    if (code == AXErrorCode::invalidUIElement && applicationPid_ > 0) accessible_.reset();
    return code;
}

AXErrorCode AtspiElement::copyAttributeValue(const QString& attribute, AXValue& value) const {
    AXErrorCode rc;
    AtspiAccessible* accessible = resolve(rc);
    if (!accessible) return rc;
    return settle(read(accessible, attribute, value));
}

AXErrorCode AtspiElement::read(AtspiAccessible* accessible, const QString& attribute, AXValue& value) const {
    GErrorSlot error;
    auto text = [&](gchar* raw, bool emptyIsNoValue) {
        const bool answered = raw != nullptr;
        QString s = takeText(raw);
        if (error) return error.code();
        if (!answered) return AXErrorCode::cannotComplete;  // timed out without an error
        if (emptyIsNoValue && s.isEmpty()) return AXErrorCode::noValue;
        value = s;
        return AXErrorCode::success;
    };
    auto element = [&](AccessiblePtr found, AXErrorCode rc) {
        if (rc != AXErrorCode::success) return rc;
        if (!found) return AXErrorCode::noValue;
        value = std::make_shared<const AXUIElement>(std::make_shared<AtspiElement>(std::move(found)));
        return AXErrorCode::success;
    };
    auto list = [&](std::vector<AccessiblePtr> items, AXErrorCode rc) {
        if (rc != AXErrorCode::success) return rc;
        std::vector<AXUIElement> out;
        out.reserve(items.size());
        for (auto& item : items) out.emplace_back(std::make_shared<AtspiElement>(std::move(item)));
        value = std::move(out);
        return AXErrorCode::success;
    };
    auto state = [&](AtspiStateType type) {
        bool has = false;
        if (auto rc = hasState(accessible, type, has); rc != AXErrorCode::success) return rc;
        value = has;
        return AXErrorCode::success;
    };

    if (attribute == attr::role || attribute == attr::subrole) {
        AtspiRole role;
        if (auto rc = roleOf(accessible, role); rc != AXErrorCode::success) return rc;
        if (attribute == attr::subrole) {
            auto sub = axSubroleName(role);
            if (!sub) return AXErrorCode::noValue;
            value = *sub;
            return AXErrorCode::success;
        }
        std::optional<AtspiRole> parentRole;
        if (role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_MENU_ITEM) {
            AccessiblePtr parent(atspi_accessible_get_parent(accessible, error.out()));
            AtspiRole pr;
            if (parent && roleOf(parent.get(), pr) == AXErrorCode::success) parentRole = pr;
        }
        value = axRoleName(role, parentRole);
        return AXErrorCode::success;
    }
    if (attribute == attr::roleDescription)
        return text(atspi_accessible_get_localized_role_name(accessible, error.out()), true);
    if (attribute == attr::title) return text(atspi_accessible_get_name(accessible, error.out()), false);
    if (attribute == attr::description)
        return text(atspi_accessible_get_description(accessible, error.out()), false);
    if (attribute == attr::identifier)
        return text(atspi_accessible_get_accessible_id(accessible, error.out()), true);
    if (attribute == attr::help) {
        // No help text in this AT-SPI; some toolkits put tooltips in
        // attributes, most (Qt, GTK, Chromium) make a tooltip the object's
        // description.
        for (const char* key : {"help-text", "tooltip"}) {
            QString s = attributeValue(accessible, key);
            if (!s.isEmpty()) {
                value = s;
                return AXErrorCode::success;
            }
        }
        return text(atspi_accessible_get_description(accessible, error.out()), true);
    }
    if (attribute == attr::position || attribute == attr::size) {
        QRectF extents;
        if (auto rc = extentsOf(accessible, extents); rc != AXErrorCode::success) return rc;
        if (attribute == attr::position)
            value = extents.topLeft();
        else
            value = extents.size();
        return AXErrorCode::success;
    }
    if (attribute == attr::children) {
        std::vector<AccessiblePtr> children;
        auto rc = childrenOf(accessible, children);
        return list(std::move(children), rc);
    }
    if (attribute == attr::windows) {
        std::vector<AccessiblePtr> windows;
        auto rc = windowsOf(accessible, windows);
        return list(std::move(windows), rc);
    }
    if (attribute == attr::parent) {
        AccessiblePtr parent(atspi_accessible_get_parent(accessible, error.out()));
        return element(std::move(parent), error.code());
    }
    if (attribute == attr::mainWindow || attribute == attr::focusedWindow) {
        AccessiblePtr window;
        auto rc = activeWindow(accessible, window);
        return element(std::move(window), rc == AXErrorCode::noValue ? AXErrorCode::success : rc);
    }
    if (attribute == attr::focusedUIElement) {
        AccessiblePtr window;
        auto rc = activeWindow(accessible, window);
        if (rc == AXErrorCode::noValue) return rc;
        return element(rc == AXErrorCode::success ? findFocused(window.get()) : nullptr, rc);
    }
    if (attribute == attr::menuBar) {
        AtspiRole role;
        if (auto rc = roleOf(accessible, role); rc != AXErrorCode::success) return rc;
        if (role == ATSPI_ROLE_APPLICATION) {
            // The active window's menu bar first, else any window's.
            std::vector<AccessiblePtr> windows;
            if (auto rc = windowsOf(accessible, windows); rc != AXErrorCode::success) return rc;
            AccessiblePtr active;
            if (activeWindow(accessible, active) == AXErrorCode::success)
                if (auto bar = findByRole(active.get(), ATSPI_ROLE_MENU_BAR, 3))
                    return element(std::move(bar), AXErrorCode::success);
            for (auto& w : windows)
                if (auto bar = findByRole(w.get(), ATSPI_ROLE_MENU_BAR, 3))
                    return element(std::move(bar), AXErrorCode::success);
            return AXErrorCode::noValue;
        }
        return element(findByRole(accessible, ATSPI_ROLE_MENU_BAR, 3), AXErrorCode::success);
    }
    if (attribute == attr::url || attribute == attr::document) {
        if (GObjectPtr<AtspiDocument> doc{atspi_accessible_get_document_iface(accessible)}) {
            QString s = takeText(atspi_document_get_document_attribute_value(
                doc.get(), const_cast<gchar*>("DocURL"), error.out()));
            if (!s.isEmpty()) {
                if (attribute == attr::url)
                    value = QUrl(s);
                else
                    value = s;
                return AXErrorCode::success;
            }
        }
        if (attribute == attr::url) {
            error.reset();
            if (GObjectPtr<AtspiHyperlink> link{atspi_accessible_get_hyperlink(accessible)}) {
                QString s = takeText(atspi_hyperlink_get_uri(link.get(), 0, error.out()));
                if (!s.isEmpty()) {
                    value = QUrl(s);
                    return AXErrorCode::success;
                }
            }
        }
        return AXErrorCode::noValue;
    }
    if (attribute == attr::menuItemCmdChar || attribute == attr::menuItemCmdModifiers) {
        // The action's key binding: "mnemonic;sequence;shortcut", the
        // shortcut like "<Control><Shift>s".
        GObjectPtr<AtspiAction> action(atspi_accessible_get_action_iface(accessible));
        if (!action) return AXErrorCode::noValue;
        const QStringList parts =
            takeText(atspi_action_get_key_binding(action.get(), 0, error.out())).split(u';');
        const QString shortcut = parts.size() >= 3 ? parts[2] : QString();
        if (error || shortcut.isEmpty()) return AXErrorCode::noValue;
        const qsizetype keyAt = shortcut.lastIndexOf(u'>') + 1;
        const QString key = shortcut.mid(keyAt), modifiers = shortcut.left(keyAt).toLower();
        if (key.isEmpty()) return AXErrorCode::noValue;
        if (attribute == attr::menuItemCmdChar) {
            value = key.size() == 1 ? key.toUpper() : key;
            return AXErrorCode::success;
        }
        double mask = 0;
        if (modifiers.contains(QLatin1String("<shift>"))) mask += 1;
        if (modifiers.contains(QLatin1String("<alt>"))) mask += 2;
        if (modifiers.contains(QLatin1String("<super>")) || modifiers.contains(QLatin1String("<meta>")))
            mask += 4;
        if (!modifiers.contains(QLatin1String("<control>")) &&
            !modifiers.contains(QLatin1String("<primary>")))
            mask += 8;
        value = mask;
        return AXErrorCode::success;
    }
    if (attribute == attr::menuItemMarkChar) {
        bool checked = false;
        if (auto rc = hasState(accessible, ATSPI_STATE_CHECKED, checked); rc != AXErrorCode::success)
            return rc;
        if (!checked) return AXErrorCode::noValue;
        value = QStringLiteral("✓");
        return AXErrorCode::success;
    }
    if (attribute == attr::minimized) return state(ATSPI_STATE_ICONIFIED);
    if (attribute == attr::enabled) return state(ATSPI_STATE_ENABLED);
    if (attribute == attr::focused) return state(ATSPI_STATE_FOCUSED);
    if (attribute == attr::isEditable) return state(ATSPI_STATE_EDITABLE);
    if (attribute == attr::selectedTextRange || attribute == attr::selectedText ||
        attribute == attr::insertionPointLineNumber ||
        (attribute == attr::value && !GObjectPtr<AtspiValue>(atspi_accessible_get_value_iface(accessible)))) {
        // Text objects: a label's or a field's text is its value.
        GObjectPtr<AtspiText> textIface(atspi_accessible_get_text_iface(accessible));
        if (!textIface && attribute == attr::value) {
            // A label without a text interface shows its name.
            AtspiRole role;
            if (roleOf(accessible, role) == AXErrorCode::success &&
                (role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC))
                return text(atspi_accessible_get_name(accessible, error.out()), false);
            return AXErrorCode::noValue;
        }
        if (!textIface) return AXErrorCode::attributeUnsupported;
        QString whole;
        if (auto rc = wholeText(textIface.get(), whole); rc != AXErrorCode::success) return rc;
        if (attribute == attr::value) {
            value = whole;
            return AXErrorCode::success;
        }
        gint start = 0, end = 0;
        if (atspi_text_get_n_selections(textIface.get(), error.out()) > 0) {
            AtspiRange* range = atspi_text_get_selection(textIface.get(), 0, error.out());
            if (range) {
                start = range->start_offset;
                end = range->end_offset;
                g_free(range);
            }
        } else {
            error.reset();
            start = end = atspi_text_get_caret_offset(textIface.get(), error.out());
        }
        if (error) return error.code();
        if (start > end) std::swap(start, end);
        const qsizetype from = utf16Offset(whole, start), to = utf16Offset(whole, end);
        if (attribute == attr::selectedText)
            value = whole.mid(from, to - from);
        else if (attribute == attr::insertionPointLineNumber)
            value = static_cast<double>(whole.left(from).count(u'\n'));
        else
            value = AXTextRange{from, to - from};
        return AXErrorCode::success;
    }
    if (attribute == attr::value) {
        GObjectPtr<AtspiValue> v(atspi_accessible_get_value_iface(accessible));
        if (!v) return AXErrorCode::noValue;
        const double current = atspi_value_get_current_value(v.get(), error.out());
        if (error) return error.code();
        value = current;
        return AXErrorCode::success;
    }
    return AXErrorCode::attributeUnsupported;
}

AXErrorCode AtspiElement::performAction(const QString& name) {
    AXErrorCode rc;
    AtspiAccessible* accessible = resolve(rc);
    if (!accessible) return rc;
    GObjectPtr<AtspiAction> action(atspi_accessible_get_action_iface(accessible));
    if (!action) return AXErrorCode::actionUnsupported;
    const int index = actionIndex(action.get(), name);
    if (index < 0) return AXErrorCode::actionUnsupported;
    GErrorSlot error;
    if (!atspi_action_do_action(action.get(), index, error.out()))
        return settle(error ? error.code(true) : AXErrorCode::failure);
    return AXErrorCode::success;
}

AXErrorCode AtspiElement::setAttributeValue(const QString& attribute, const AXValue& value) {
    AXErrorCode rc;
    AtspiAccessible* accessible = resolve(rc);
    if (!accessible) return rc;
    GErrorSlot error;
    if (attribute == attr::value) {
        const auto* text = std::get_if<QString>(&value);
        if (!text) return AXErrorCode::illegalArgument;
        GObjectPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
        if (!editable) return AXErrorCode::attributeUnsupported;
        if (!atspi_editable_text_set_text_contents(editable.get(), text->toUtf8().constData(), error.out()))
            return settle(error ? error.code() : AXErrorCode::failure);
        return AXErrorCode::success;
    }
    if (attribute == attr::selectedTextRange) {
        const auto* range = std::get_if<AXTextRange>(&value);
        if (!range) return AXErrorCode::illegalArgument;
        GObjectPtr<AtspiText> textIface(atspi_accessible_get_text_iface(accessible));
        if (!textIface) return AXErrorCode::attributeUnsupported;
        QString whole;
        if (auto read = wholeText(textIface.get(), whole); read != AXErrorCode::success) return read;
        const gint start = characterOffset(whole, range->location);
        const gint end = characterOffset(whole, range->location + range->length);
        const gboolean done = range->length == 0
                                  ? atspi_text_set_caret_offset(textIface.get(), start, error.out())
                                  : atspi_text_set_selection(textIface.get(), 0, start, end, error.out());
        if (!done) return settle(error ? error.code() : AXErrorCode::failure);
        return AXErrorCode::success;
    }
    return AXErrorCode::attributeUnsupported;
}

AXErrorCode AtspiElement::replaceText(const AXTextRange& range, const QString& text) {
    AXErrorCode rc;
    AtspiAccessible* accessible = resolve(rc);
    if (!accessible) return rc;
    GObjectPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    GObjectPtr<AtspiText> textIface(atspi_accessible_get_text_iface(accessible));
    if (!editable || !textIface) return AXErrorCode::attributeUnsupported;
    QString whole;
    if (auto read = wholeText(textIface.get(), whole); read != AXErrorCode::success) return read;
    const gint start = characterOffset(whole, range.location);
    const gint end = characterOffset(whole, range.location + range.length);
    GErrorSlot error;
    if (end > start && !atspi_editable_text_delete_text(editable.get(), start, end, error.out()))
        return settle(error ? error.code() : AXErrorCode::failure);
    const QByteArray utf8 = text.toUtf8();
    if (!text.isEmpty() &&
        !atspi_editable_text_insert_text(editable.get(), start, utf8.constData(), utf8.size(), error.out()))
        return settle(error ? error.code() : AXErrorCode::failure);
    return AXErrorCode::success;
}

AXErrorCode AtspiElement::pid(std::int32_t& pid) const {
    AXErrorCode rc;
    AtspiAccessible* accessible = resolve(rc);
    if (!accessible) return rc;
    GErrorSlot error;
    const guint value = atspi_accessible_get_process_id(accessible, error.out());
    if (error) return settle(error.code());
    if (value == 0 || static_cast<std::int32_t>(value) < 0) return settle(AXErrorCode::invalidUIElement);
    pid = static_cast<std::int32_t>(value);
    return AXErrorCode::success;
}

AXErrorCode AtspiElement::windowNumber(std::uint32_t& number) const {
    AXErrorCode rc;
    AtspiAccessible* accessible = resolve(rc);
    if (!accessible) return rc;
    std::int32_t owner = 0;
    if (auto prc = pid(owner); prc != AXErrorCode::success) return prc;
    AccessiblePtr window = containingWindow(accessible);
    if (!window) return AXErrorCode::failure;
    QRectF extents;
    extentsOf(window.get(), extents);
    GErrorSlot error;
    const QString name = takeText(atspi_accessible_get_name(window.get(), error.out()));
    const auto found = matchWindowNumber(owner, extents, name, windowInfoList(windowListOptionAll));
    if (!found) return AXErrorCode::failure;
    number = *found;
    return AXErrorCode::success;
}

AXErrorCode AtspiElement::setMessagingTimeout(float seconds) {
    // libatspi has one time-out for all calls of the process.
    setAtspiTimeout(seconds == 0 ? 1000 : static_cast<int>(seconds * 1000.0f));
    return AXErrorCode::success;
}

QString AtspiElement::printed() const {
    if (accessible_) return printedForm(accessible_.get());
    return QStringLiteral("<AXUIElement application pid %1>").arg(applicationPid_);
}

bool AtspiElement::isSame(const ElementBackend& other) const {
    auto* o = dynamic_cast<const AtspiElement*>(&other);
    if (!o) return false;
    if (!accessible_ || !o->accessible_)
        return !accessible_ && !o->accessible_ && applicationPid_ == o->applicationPid_;
    return sameObject(accessible_.get(), o->accessible_.get());
}

AXUIElement makeElement(AtspiAccessible* accessible) {
    return AXUIElement(std::make_shared<AtspiElement>(retained(accessible)));
}

}  // namespace platform::ax::detail
