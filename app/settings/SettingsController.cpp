#include "SettingsController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "dock/DockModeManager.h"
#include "ui/WindowHelpers.h"
#include "views/SettingsView.h"

namespace tavrinox {

namespace {

// Room for the window manager's frame around the window: its borders and
// title bar.
constexpr QSize frameAllowance(16, 48);

class SettingsWindow : public ClosingWindow {
public:
    explicit SettingsWindow(std::function<void()> willClose) : ClosingWindow(std::move(willClose)) {
        setWindowTitle(QStringLiteral("Settings"));
        setObjectName(QStringLiteral("settingsWindow"));
    }
};

}  // namespace

SettingsController& SettingsController::shared() {
    static SettingsController* controller = new SettingsController();
    return *controller;
}

SettingsView* SettingsController::view() const {
    return static_cast<SettingsView*>(view_.data());
}

void SettingsController::show(std::optional<SettingsGroup::ID> groupID) {
    if (window_) {
        if (groupID && model_) model_->select(*groupID);
        window_->raise();
        window_->activateWindow();
        return;
    }
    auto* window = new SettingsWindow([this] { windowWillClose(); });
    auto* model = new SettingsViewModel(groupID, config_ ? *config_ : AppConfig::shared(), services_);
    model->setParent(window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new SettingsView(*model, window);
    view_ = view;
    layout->addWidget(view);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(51, 51, 63));
    window->setPalette(palette);
    // 1280 × 800, or what a smaller screen leaves free beside its panels
    // and the window's frame: then the pages scroll instead of reaching
    // below the screen's edge.
    QSize size(1280, 800);
    if (QScreen* screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        size = size.boundedTo(area.size() - frameAllowance);
        window->move(area.topLeft() + QPoint((area.width() - size.width() - frameAllowance.width()) / 2,
                                             (area.height() - size.height() - frameAllowance.height()) / 2));
    }
    window->setMinimumSize(QSize(1280, 720).boundedTo(size));
    window->resize(size);
    window_ = window;
    model_ = model;
    if (dockRetain_)
        dockRetain_(true);
    else
        DockModeManager::shared().retain();
    window->show();
    window->raise();
    window->activateWindow();
}

bool SettingsController::openURL(const QString& url) {
    static const QString prefix = QStringLiteral("pilvar://settings");
    if (url == prefix) {
        show();
        return true;
    }
    if (!url.startsWith(prefix + QLatin1Char('/'))) return false;
    const auto id = fromRawValue<SettingsGroup::ID>(url.mid(prefix.size() + 1).toStdString());
    if (!id) return false;
    show(*id);
    return true;
}

void SettingsController::windowWillClose() {
    window_ = nullptr;
    model_ = nullptr;
    view_ = nullptr;
    if (dockRetain_)
        dockRetain_(false);
    else
        DockModeManager::shared().release();
}

void SettingsController::showDialog(QWidget* view) {
    if (dialogWindow_) {
        delete view;
        return;
    }
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    panel->setObjectName(QStringLiteral("settingsDialog"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Clear round the dialog's rounded corners, which no compositor blends
    // here: the panel is cut to them instead.
    panel->setAttribute(Qt::WA_TranslucentBackground);
    drawOpaqueShapeWithoutCompositor(
        panel, [](const QSize& size) { return roundedRectRegion(size, 7); }, QColor(51, 51, 63));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    panel->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        panel->move(screen->availableGeometry().center() - panel->rect().center());
    dialogWindow_ = panel;
    panel->show();
    panel->raise();
    panel->activateWindow();
    if (!keyObserver_) {
        qApp->installEventFilter(this);
        keyObserver_ = true;
    }
}

void SettingsController::closeDialog() {
    if (dialogWindow_) dialogWindow_->close();
    dialogWindow_ = nullptr;
    if (keyObserver_) {
        qApp->removeEventFilter(this);
        keyObserver_ = false;
    }
}

bool SettingsController::eventFilter(QObject* watched, QEvent* event) {
    // A key press reaches the filter once per object on its way: only the
    // first is acted on, and none goes further.
    // Escape in a modal window the dialog opened (a file picker) is that
    // window's.
    const QWidget* modal = QApplication::activeModalWidget();
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        dialogWindow_ && (!modal || modal == dialogWindow_)) {
        closeDialog();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tavrinox
