#include "extensions/windows/ExtensionWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QOpenGLWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <algorithm>
#include <map>

#include "extensions/windows/ExtensionWindows.h"
#include "ui/Buttons.h"
#include "ui/ImageHelpers.h"
#include "ui/MnemixSearchField.h"

namespace tavrinox::extensions {

namespace {

// Pages written for the "pilvar" script message handler call
// window.webkit.messageHandlers.pilvar.postMessage; here it goes through the
// web channel, queued until the channel is up so the order holds.
const char* const bridgeShim = R"JS(
(function () {
    var queue = [];
    var bridge = null;
    window.webkit = window.webkit || {};
    window.webkit.messageHandlers = window.webkit.messageHandlers || {};
    window.webkit.messageHandlers.pilvar = {
        postMessage: function (body) {
            if (bridge) bridge.postMessage(body); else queue.push(body);
        }
    };
    new QWebChannel(qt.webChannelTransport, function (channel) {
        bridge = channel.objects.pilvar;
        queue.forEach(function (body) { bridge.postMessage(body); });
        queue = [];
    });
})();
)JS";

QString bridgeScriptSource() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (file.open(QIODevice::ReadOnly)) source = QString::fromUtf8(file.readAll());
    return source + QString::fromUtf8(bridgeShim);
}

bool isOwnScheme(const QUrl& url) {
    const QString scheme = url.scheme();
    return url.isEmpty() || scheme == "data" || scheme == "about" || scheme == "blob";
}

}  // namespace

QIcon extensionSymbol(const char* name, double points) {
    // The symbols' names on the desktop's icon themes.
    static const std::map<std::string, const char*> themed = {
        {"chevron.left", "go-previous"},
        {"arrow.left", "go-previous"},
        {"arrow.right", "go-next"},
        {"ellipsis.circle", "view-more"},
        {"gear", "preferences-system"},
        {"macwindow", "window-new"},
        {"waveform", "audio-x-generic"},
        {"photo", "image-x-generic"},
        {"square", "checkbox"},
        {"checkmark.square", "checkbox-checked"},
        {"apple.logo", "computer"},
        {"bubble", "mail-message-new"},
        {"square.and.arrow.up", "document-send"},
        {"document.on.document", "edit-copy"},
        {"trash", "user-trash"},
        {"folder", "folder"},
    };
    const auto it = themed.find(name);
    auto image = symbolImage(name, Qt::white, points);
    if (!image && it != themed.end()) image = symbolImage(it->second, Qt::white, points);
    return image ? QIcon(QPixmap::fromImage(*image)) : QIcon();
}

namespace {

bool focusInText(const QWidget* window) {
    const QWidget* focus = window->focusWidget();
    return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus);
}

}  // namespace

ExtensionPage::ExtensionPage(QWebEngineProfile* profile, std::function<void(const QUrl&)> openExternally,
                             QObject* parent)
    : QWebEnginePage(profile, parent), openExternally_(std::move(openExternally)) {}

bool ExtensionPage::showsOwnPage() const {
    return isOwnScheme(url());
}

bool ExtensionPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (isMainFrame) {
        if (expectOwnLoad_ && url.scheme() == "data") {
            expectOwnLoad_ = false;
            return true;
        }
        // A jump inside the page itself.
        if (url.adjusted(QUrl::RemoveFragment) == this->url().adjusted(QUrl::RemoveFragment)) return true;
    } else if (isOwnScheme(url)) {
        return true;
    }
    // Nothing remote is shown where the bridge and the scheme are: a link
    // the user follows opens in the browser, everything else is refused.
    const QString scheme = url.scheme();
    if (type == NavigationTypeLinkClicked && (scheme == "http" || scheme == "https") && openExternally_)
        openExternally_(url);
    return false;
}

void ExtensionWebView::trimContextMenu(QMenu& menu, QWebEnginePage& page) {
    static const QWebEnginePage::WebAction hidden[] = {
        QWebEnginePage::Back,
        QWebEnginePage::Forward,
        QWebEnginePage::Reload,
        QWebEnginePage::ReloadAndBypassCache,
        QWebEnginePage::OpenLinkInThisWindow,
        QWebEnginePage::OpenLinkInNewWindow,
        QWebEnginePage::OpenLinkInNewTab,
        QWebEnginePage::OpenLinkInNewBackgroundTab,
        QWebEnginePage::CopyLinkToClipboard,
        QWebEnginePage::DownloadLinkToDisk,
        QWebEnginePage::DownloadImageToDisk,
        QWebEnginePage::CopyImageUrlToClipboard,
        QWebEnginePage::CopyMediaUrlToClipboard,
        QWebEnginePage::DownloadMediaToDisk,
        QWebEnginePage::ToggleMediaControls,
        QWebEnginePage::ExitFullScreen,
        QWebEnginePage::InspectElement,
        QWebEnginePage::ViewSource,
        QWebEnginePage::SavePage,
    };
    for (const auto action : hidden)
        if (QAction* item = page.action(action)) item->setVisible(false);
    // Separators left at the ends or next to each other.
    QAction* previous = nullptr;
    for (QAction* item : menu.actions()) {
        if (!item->isVisible()) continue;
        if (item->isSeparator() && (!previous || previous->isSeparator())) item->setVisible(false);
        if (item->isVisible()) previous = item;
    }
    if (previous && previous->isSeparator()) previous->setVisible(false);
}

void ExtensionWebView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    trimContextMenu(*menu, *page());
    const auto actions = menu->actions();
    if (std::none_of(actions.begin(), actions.end(),
                     [](QAction* item) { return item->isVisible() && !item->isSeparator(); })) {
        delete menu;
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

ExtensionWindow::ExtensionWindow(ExtensionWindows& service, QWebEngineProfile* profile,
                                 const std::string& extensionName)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      service_(service),
      extensionName_(QString::fromStdString(extensionName)) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::ButtonText, Qt::white);
    setPalette(dark);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new QWidget(this);
    toolbar_->setObjectName("ExtensionToolbar");
    auto* row = new QHBoxLayout(toolbar_);
    row->setContentsMargins(8, 4, 8, 4);
    // Whose window this is: a page cannot pass for one of the app's own.
    name_ = new QLabel(extensionName_, toolbar_);
    name_->setObjectName("ExtensionName");
    name_->setStyleSheet("color: #bdbdbd; font-weight: 600;");
    row->addWidget(name_);
    layout->addWidget(toolbar_);

    // The web view draws through the toolkit's GPU path, and a window that
    // takes that path after it exists gets a new X window, so a new number.
    // A hidden widget of that kind makes the window take it from the start.
    auto* surface = new QOpenGLWidget(this);
    surface->hide();
    view_ = new ExtensionWebView(this);
    view_->setObjectName(QStringLiteral("webView"));
    page_ = new ExtensionPage(profile, service_.services().openExternally, view_);
    view_->setPage(page_);
    channel_ = new QWebChannel(page_);
    const auto number = [this] { return this->number(); };
    channel_->registerObject(QStringLiteral("pilvar"), new PageBridge(
                                                           [this, number](const QVariant& body) {
                                                               // Only the extension's own page reaches the
                                                               // extension.
                                                               if (!page_->showsOwnPage()) return;
                                                               service_.pageMessage(number(), body);
                                                           },
                                                           channel_));
    page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("pilvar-bridge"));
    bridge.setSourceCode(bridgeScriptSource());
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    page_->scripts().insert(bridge);
    layout->addWidget(view_, 1);

    // A page whose process ended shows nothing and says nothing: this view
    // does, with a way back.
    failure_ = new QWidget(this);
    failure_->setObjectName(QStringLiteral("failureView"));
    auto* column = new QVBoxLayout(failure_);
    column->addStretch();
    failureText_ = new QLabel(failure_);
    failureText_->setObjectName(QStringLiteral("failureText"));
    failureText_->setAlignment(Qt::AlignCenter);
    failureText_->setWordWrap(true);
    failureText_->setStyleSheet("color: white; font-size: 15px;");
    column->addWidget(failureText_);
    auto* reload = new CustomButton(failure_);
    reload->setObjectName(QStringLiteral("reloadButton"));
    reload->setTitle(QStringLiteral("Reload"));
    reload->setFixedSize(141, 40);
    reload->setCornerRadius(20);
    reload->setBackgroundColor(QColor(64, 176, 255));
    reload->setTintColor(Qt::white);
    column->addWidget(reload, 0, Qt::AlignHCenter);
    column->addStretch();
    failure_->hide();
    layout->addWidget(failure_, 1);
    connect(reload, &QAbstractButton::clicked, this, [this] {
        failure_->hide();
        view_->show();
        loadHTML(html_);
    });
    connect(page_, &QWebEnginePage::renderProcessTerminated, this, &ExtensionWindow::pageEnded);

    view_->installEventFilter(this);
    installEventFilter(this);
    connect(page_, &QWebEnginePage::loadFinished, this, [this] { watchViewInput(); });
}

void ExtensionWindow::pageEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
    const QString cause = status == QWebEnginePage::KilledTerminationStatus    ? QStringLiteral("was killed")
                          : status == QWebEnginePage::CrashedTerminationStatus ? QStringLiteral("crashed")
                          : status == QWebEnginePage::AbnormalTerminationStatus
                              ? QStringLiteral("ended with status %1").arg(exitCode)
                              : QStringLiteral("ended");
    qWarning("Extension window \"%s\" of %s: its page's process %s; the failure view is shown",
             qPrintable(windowTitle()), qPrintable(extensionName_), qPrintable(cause));
    failureText_->setText(
        QStringLiteral("This page of %1 stopped: its process %2.").arg(extensionName_, cause));
    view_->hide();
    failure_->show();
}

ExtensionWindow::~ExtensionWindow() = default;

QToolButton* ExtensionWindow::button(const std::string& identifier) const {
    const auto it = buttons_.find(identifier);
    return it == buttons_.end() ? nullptr : it->second;
}

void ExtensionWindow::buildToolbar(const std::map<std::string, bool>& configuration, QMenu* menu) {
    if (built_) return;
    built_ = true;
    auto* row = static_cast<QHBoxLayout*>(toolbar_->layout());
    const auto addButton = [&](const std::string& identifier, const char* symbol, const char* event) {
        auto* button = new QToolButton(toolbar_);
        button->setObjectName(QString::fromStdString(identifier));
        button->setIcon(extensionSymbol(symbol, 16));
        if (button->icon().isNull())
            button->setText(QString::fromUtf8(identifier == "NextButton" ? "→" : "←"));
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this,
                [this, event] { service_.publishWindowEvent(number(), event); });
        buttons_[identifier] = button;
        items_.push_back(identifier);
        row->addWidget(button);
    };
    const auto addSpace = [&] {
        items_.push_back("Space");
        row->addStretch(1);
    };
    if (configuration.count("BackButton")) {
        addButton("BackButton", "chevron.left", "goBack");
        addSpace();
    }
    if (configuration.count("PrevButton") || configuration.count("NextButton")) {
        addButton("PrevButton", "arrow.left", "previousItem");
        addButton("NextButton", "arrow.right", "nextItem");
        addSpace();
    }
    if (items_.empty()) addSpace();
    menuButton_ = new QToolButton(toolbar_);
    menuButton_->setObjectName("MenuButton");
    menuButton_->setIcon(extensionSymbol("ellipsis.circle", 14));
    if (menuButton_->icon().isNull()) menuButton_->setText(QStringLiteral("•••"));
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setAutoRaise(true);
    if (menu) {
        menu->setParent(menuButton_, menu->windowFlags());
        menuButton_->setMenu(menu);
    }
    menuButton_->setEnabled(menu && !menu->actions().isEmpty());
    items_.push_back("MenuButton");
    row->addWidget(menuButton_);
    search_ = new tavrinox::MnemixSearchField(toolbar_);
    search_->setObjectName("SearchBar");
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setSendsWholeSearchString(false);
    search_->setFixedWidth(160);
    search_->installEventFilter(this);
    search_->setDelegate(this);
    connect(search_, &tavrinox::MnemixSearchField::searchAction, this,
            [this] { findInPage(search_->text().trimmed()); });
    items_.push_back("SearchBar");
    row->addWidget(search_);
    updateButtons(configuration);
}

void ExtensionWindow::updateButtons(const std::map<std::string, bool>& configuration) {
    for (auto& [identifier, button] : buttons_) {
        const auto it = configuration.find(identifier);
        button->setEnabled(it != configuration.end() && it->second);
    }
}

void ExtensionWindow::loadHTML(const QString& html) {
    html_ = html;
    failure_->hide();
    view_->show();
    page_->expectOwnLoad();
    // No base address: relative links in the page resolve to nothing.
    page_->setHtml(html, QUrl());
}

void ExtensionWindow::setTitleText(const QString& title) {
    title_ = title;
    setWindowTitle(title.isEmpty() ? extensionName_ : title + QStringLiteral(" — ") + extensionName_);
}

void ExtensionWindow::findInPage(const QString& text) {
    // A text that matches nothing clears the last match.
    page_->findText(text.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : text);
}

void ExtensionWindow::closeNow() {
    closing_ = true;
    close();
}

void ExtensionWindow::searchFieldDidCancel(tavrinox::MnemixSearchField* field) {
    if (field->text().isEmpty()) view_->setFocus();
}

void ExtensionWindow::closeEvent(QCloseEvent* event) {
    if (!closing_) service_.windowShouldClose(number());
    closing_ = true;
    event->accept();
    service_.windowWillClose(number());
}

void ExtensionWindow::watchViewInput() {
    // The page's input reaches the view's render widget, not the view.
    if (QWidget* proxy = view_->focusProxy()) {
        proxy->removeEventFilter(this);
        proxy->installEventFilter(this);
    }
}

bool ExtensionWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::ChildAdded) {
        QTimer::singleShot(0, this, [this] { watchViewInput(); });
    } else if (event->type() == QEvent::KeyPress) {
        if (handleKey(static_cast<QKeyEvent*>(event))) return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool ExtensionWindow::handleKey(QKeyEvent* event) {
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_F:
            if (modifiers != Qt::ControlModifier || !search_) return false;
            search_->setFocus(Qt::ShortcutFocusReason);
            search_->selectAll();
            return true;
        case Qt::Key_Escape:
            if (focusInText(this)) return false;
            QTimer::singleShot(0, this, [this] { close(); });
            return false;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            if (modifiers != Qt::ControlModifier || focusInText(this)) return false;
            const bool left = event->key() == Qt::Key_Left;
            if (!button(left ? "PrevButton" : "NextButton")) return false;
            // The button's state is not asked: the key always steps.
            QTimer::singleShot(0, this, [this, left] {
                service_.publishWindowEvent(number(), left ? "previousItem" : "nextItem");
            });
            return true;
        }
        default:
            return false;
    }
}

}  // namespace tavrinox::extensions
