#include "ui/WindowHelpers.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPainterPath>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <deque>

#include "common/MainThread.h"
#include "platform/x11/WindowDesktops.h"
#include "ui/Theme.h"

namespace tavrinox {

// --- NSWindowResolver ---

ClosingWindow::ClosingWindow(std::function<void()> willClose, Qt::WindowFlags flags)
    : QWidget(nullptr, flags), willClose_(std::move(willClose)) {
    setAttribute(Qt::WA_DeleteOnClose);
}

void ClosingWindow::closeEvent(QCloseEvent* event) {
    if (willClose_) std::exchange(willClose_, {})();
    QWidget::closeEvent(event);
}

NSWindowResolver::NSWindowResolver(std::function<void(QWidget*)> onResolve, QWidget* parent)
    : QWidget(parent), onResolve_(std::move(onResolve)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void NSWindowResolver::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWidget* host = window();
    if (host && host != this && onResolve_) onResolve_(host);
}

// --- title icon ---

void setTitleIcon(QWidget* window, const std::optional<QIcon>& image) {
    if (!window) return;
    window->setWindowFilePath(QStringLiteral("WindowTitle"));
    window->setWindowIcon(image.value_or(QIcon()));
}

// --- screen placement ---

QRect availableScreenArea(QPoint point) {
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect keptInside(QRect frame, const QRect& area) {
    if (area.isEmpty()) return frame;
    if (frame.right() > area.right()) frame.moveRight(area.right());
    if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
    if (frame.left() < area.left()) frame.moveLeft(area.left());
    if (frame.top() < area.top()) frame.moveTop(area.top());
    return frame;
}

namespace {

class ScreenKeeper : public QObject {
public:
    static constexpr const char* name = "pilvar.screenKeeper";
    explicit ScreenKeeper(QWidget* window) : QObject(window), window_(window) {
        setObjectName(QLatin1String(name));
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && (event->type() == QEvent::Show || event->type() == QEvent::Resize) &&
            window_->isVisible()) {
            // The screen is the one the frame's top left corner, where the
            // window was asked to go, lies on.
            const QRect frame = window_->geometry();
            const QRect kept = keptInside(frame, availableScreenArea(frame.topLeft()));
            if (kept != frame) window_->move(kept.topLeft());
        }
        return false;
    }

private:
    QWidget* window_;
};

}  // namespace

namespace {

class ShapeKeeper : public QObject {
public:
    ShapeKeeper(QWidget* window, std::function<QRegion(const QSize&)> shape)
        : QObject(window), window_(window), shape_(std::move(shape)) {
        window->installEventFilter(this);
        window->setMask(shape_(window->size()));
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Resize) window_->setMask(shape_(window_->size()));
        return false;
    }

private:
    QWidget* window_;
    std::function<QRegion(const QSize&)> shape_;
};

}  // namespace

void drawOpaqueShapeWithoutCompositor(QWidget* window, std::function<QRegion(const QSize&)> shape,
                                      const QColor& backing) {
    if (!window || !shape || platform::compositorRunning()) return;
    window->setAttribute(Qt::WA_TranslucentBackground, false);
    window->setAttribute(Qt::WA_NoSystemBackground, false);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, backing);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    new ShapeKeeper(window, std::move(shape));
}

QRegion roundedRectRegion(const QSize& size, double radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

void keepOnScreen(QWidget* window) {
    if (window && !window->findChild<QObject*>(QLatin1String(ScreenKeeper::name), Qt::FindDirectChildrenOnly))
        new ScreenKeeper(window);
}

// --- accessibility children ---

namespace {

// The children a window shows assistive technology once rebuilt; a child
// object of the window, so it goes with it.
class AccessibilityChildren : public QObject {
public:
    explicit AccessibilityChildren(QWidget* window) : QObject(window) {
        setObjectName(QStringLiteral("pilvar.accessibilityChildren"));
    }
    std::vector<QPointer<QObject>> children;

    std::vector<QObject*> alive() const {
        std::vector<QObject*> out;
        for (const auto& child : children)
            if (child) out.push_back(child);
        return out;
    }
};

AccessibilityChildren* listedChildren(const QWidget* window) {
    return window ? window->findChild<AccessibilityChildren*>(QStringLiteral("pilvar.accessibilityChildren"),
                                                              Qt::FindDirectChildrenOnly)
                  : nullptr;
}

class ListedChildrenAccessible : public QAccessibleWidget {
public:
    explicit ListedChildrenAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

    int childCount() const override { return static_cast<int>(list().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto children = list();
        if (index < 0 || index >= static_cast<int>(children.size())) return nullptr;
        return QAccessible::queryAccessibleInterface(children[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        const auto children = list();
        const auto it = std::find(children.begin(), children.end(), child->object());
        return it == children.end() ? -1 : static_cast<int>(it - children.begin());
    }

private:
    std::vector<QObject*> list() const {
        const auto* holder = listedChildren(widget());
        return holder ? holder->alive() : std::vector<QObject*>{};
    }
};

QAccessibleInterface* listedChildrenFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (!widget->isWindow() || !listedChildren(widget)) return nullptr;
    return new ListedChildrenAccessible(widget);
}

bool liesIn(QObject* object, QWidget* content) {
    if (!object || !object->isWidgetType()) return false;
    for (auto* w = static_cast<QWidget*>(object); w; w = w->parentWidget())
        if (w == content) return true;
    return false;
}

// The content view and every widget below it, breadth-first, that has an
// identifier.
std::vector<QObject*> accessibleDescendants(QWidget* content) {
    std::vector<QObject*> found;
    std::deque<QWidget*> queue{content};
    while (!queue.empty()) {
        QWidget* w = queue.front();
        queue.pop_front();
        if (!w->objectName().isEmpty()) found.push_back(w);
        for (auto* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isWindow()) queue.push_back(child);
    }
    return found;
}

}  // namespace

QWidget* contentView(QWidget* window) {
    if (!window) return nullptr;
    if (auto* main = qobject_cast<QMainWindow*>(window)) return main->centralWidget();
    return window;
}

std::vector<QObject*> accessibilityChildren(QWidget* window) {
    if (!window) return {};
    if (const auto* holder = listedChildren(window)) return holder->alive();
    std::vector<QObject*> children;
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window)) {
        for (int i = 0; i < iface->childCount(); ++i)
            if (QAccessibleInterface* child = iface->child(i); child && child->object())
                children.push_back(child->object());
    }
    return children;
}

void refreshAccessibilityChildren(QWidget* window) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(listedChildrenFactory);
        return true;
    }();
    (void)factoryInstalled;
    QWidget* content = contentView(window);
    if (!content) return;
    std::vector<QObject*> result;
    for (QObject* child : accessibilityChildren(window))
        if (!liesIn(child, content)) result.push_back(child);
    for (QObject* descendant : accessibleDescendants(content)) result.push_back(descendant);

    auto* holder = listedChildren(window);
    if (!holder) {
        holder = new AccessibilityChildren(window);
        // An interface made before the list existed answers with the
        // widget tree; the next query goes through the factory.
        if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window))
            if (!dynamic_cast<ListedChildrenAccessible*>(iface))
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }
    holder->children.assign(result.begin(), result.end());
}

// --- window levels ---

namespace {
const char* const levelProperty = "pilvarWindowLevel";
const char* const savedLevelProperty = "pilvarSavedLevel";
}  // namespace

int windowLevel(const QWidget* window) {
    if (!window) return WindowLevel::normal;
    const QVariant level = window->property(levelProperty);
    if (level.isValid()) return level.toInt();
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? WindowLevel::floating
                                                                    : WindowLevel::normal;
}

void activateShownWindow(QWidget& window) {
    window.activateWindow();
    if (QGuiApplication::focusWindow() == window.windowHandle() && !window.isActiveWindow())
        QApplication::setActiveWindow(&window);
}

void setWindowLevel(QWidget* window, int level) {
    if (!window) return;
    window->setProperty(levelProperty, level);
    const bool above = level > WindowLevel::normal;
    // The native window's flags are what the window manager was told: a
    // window may change them on its own (the timeline leaving full screen).
    QWindow* handle = window->windowHandle();
    const Qt::WindowFlags current = handle ? handle->flags() : window->windowFlags();
    if (current.testFlag(Qt::WindowStaysOnTopHint) == above &&
        window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == above)
        return;
    // A window on screen keeps its native window: changing the widget's
    // flags would hide it and show it again, and the hide reaches those
    // who watch it (a timeline that then gives up its decoded frame).
    if (handle && window->isVisible()) {
        const Qt::WindowFlags flags = above ? window->windowFlags() | Qt::WindowStaysOnTopHint
                                            : window->windowFlags() & ~Qt::WindowStaysOnTopHint;
        window->overrideWindowFlags(flags);
        handle->setFlags(flags);
        return;
    }
    window->setWindowFlag(Qt::WindowStaysOnTopHint, above);
}

void attachSavedLevel(QWidget* window, const QVariant& level) {
    if (window) window->setProperty(savedLevelProperty, level);
}

int savedLevel(const QWidget* window) {
    if (!window) return WindowLevel::normal;
    const QVariant saved = window->property(savedLevelProperty);
    switch (saved.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
            return saved.toInt();
        default:
            return windowLevel(window);
    }
}

// --- ProgressWindowController ---

ProgressWindowController::ProgressWindowController() : outlets_(std::make_shared<Outlets>()) {}

ProgressWindowController::~ProgressWindowController() {
    close();
}

void ProgressWindowController::loadWindow() {
    if (outlets_->window) return;
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    window->setObjectName(QStringLiteral("ProgressWindowController"));
    window->setFixedSize(360, 84);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(20, 14, 20, 16);
    auto* title = new QLabel(window.get());
    title->setObjectName(QStringLiteral("tfTitle"));
    title->setFont(systemFont(13, QFont::DemiBold));
    auto* bar = new QProgressBar(window.get());
    bar->setObjectName(QStringLiteral("progressIndicator"));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    layout->addWidget(title);
    layout->addWidget(bar);
    outlets_->tfTitle = title;
    outlets_->progressIndicator = bar;
    outlets_->window = std::move(window);
}

void ProgressWindowController::show(const std::string& title) {
    if (!mnemix::assertMainThread()) return;
    loadWindow();
    QWidget* window = outlets_->window.get();
    // No shielding levels on X11: the window stays above all others.
    setWindowLevel(window, WindowLevel::statusBar);
    window->setWindowTitle(QString::fromStdString(title));
    window->show();
    window->raise();
    if (outlets_->tfTitle) outlets_->tfTitle->setText(QString::fromStdString(title));
}

void ProgressWindowController::setProgress(double fraction) {
    mnemix::runOnMain([outlets = outlets_, fraction] {
        if (!outlets->window || !outlets->window->isVisible() || !outlets->progressIndicator) return;
        if (std::isnan(fraction)) return;
        const double value = std::clamp(fraction * 100.0, 0.0, 100.0);
        outlets->progressIndicator->setValue(static_cast<int>(std::lround(value)));
    });
}

void ProgressWindowController::close() {
    if (!outlets_->window) return;
    outlets_->window->close();
    outlets_->window.reset();
}

QWidget* ProgressWindowController::window() const {
    return outlets_->window.get();
}

}  // namespace tavrinox
