#pragma once

#include <QMenu>
#include <QObject>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>

class QToolButton;
class QLabel;
class QWebChannel;

#include "ui/MnemixSearchField.h"

namespace tavrinox::extensions {

class ExtensionWindows;

// An icon of a symbol by its name ("gear", "trash" ...), through the
// desktop's icon theme; empty when the theme has none.
QIcon extensionSymbol(const char* name, double points);

// The page of an extension window: it stays on the HTML the extension gave.
// A link to a remote page goes to the desktop's browser instead; every
// other navigation away from that HTML is refused.
class ExtensionPage : public QWebEnginePage {
    Q_OBJECT
public:
    ExtensionPage(QWebEngineProfile* profile, std::function<void(const QUrl&)> openExternally,
                  QObject* parent);
    // The next main-frame load is the extension's own HTML.
    void expectOwnLoad() { expectOwnLoad_ = true; }
    // Whether the page shows the HTML the extension gave (no remote origin).
    bool showsOwnPage() const;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    std::function<void(const QUrl&)> openExternally_;
    bool expectOwnLoad_ = false;
};

// The object the page's "pilvar" handler reaches through the web channel.
class PageBridge : public QObject {
    Q_OBJECT
public:
    explicit PageBridge(std::function<void(const QVariant&)> received, QObject* parent)
        : QObject(parent), received_(std::move(received)) {}
    // Called by the page's script through the web channel.
    Q_INVOKABLE void postMessage(const QVariant& body) { received_(body); }

private:
    std::function<void(const QVariant&)> received_;
};

// The web view: a trimmed context menu.
class ExtensionWebView : public QWebEngineView {
    Q_OBJECT
public:
    using QWebEngineView::QWebEngineView;
    // Hides the items that would leave the page, save it or inspect it.
    static void trimContextMenu(QMenu& menu, QWebEnginePage& page);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// One extension window: its toolbar (buttons, the menu, the find field, the
// extension's name) above the web view. Closing it always goes through the
// service, which tells the extension.
class ExtensionWindow : public QWidget, public tavrinox::MnemixSearchFieldDelegate {
    Q_OBJECT
public:
    ExtensionWindow(ExtensionWindows& service, QWebEngineProfile* profile, const std::string& extensionName);
    ~ExtensionWindow() override;

    // The X window's id, made on first use.
    std::int64_t number() const { return static_cast<std::int64_t>(winId()); }
    ExtensionPage* page() const { return page_; }
    tavrinox::MnemixSearchField* searchField() const { return search_; }
    QToolButton* menuButton() const { return menuButton_; }
    QToolButton* button(const std::string& identifier) const;
    // The toolbar items in order ("BackButton", "PrevButton", "NextButton",
    // "Space", "MenuButton", "SearchBar").
    const std::vector<std::string>& toolbarItems() const { return items_; }

    // Builds the toolbar once, from the registry entry of the first render.
    void buildToolbar(const std::map<std::string, bool>& configuration, QMenu* menu);
    void updateButtons(const std::map<std::string, bool>& configuration);
    void loadHTML(const QString& html);
    void setTitleText(const QString& title);
    // Finds the text in the page; empty clears the last match.
    void findInPage(const QString& text);
    // Closes without asking the service whether to.
    void closeNow();
    // Escape in an empty find field gives the keyboard back to the page.
    void searchFieldDidCancel(tavrinox::MnemixSearchField* field) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handleKey(QKeyEvent* event);
    void watchViewInput();
    void pageEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);

    ExtensionWindows& service_;
    QString extensionName_;
    QString title_;
    ExtensionWebView* view_ = nullptr;
    ExtensionPage* page_ = nullptr;
    QWebChannel* channel_ = nullptr;
    QWidget* toolbar_ = nullptr;
    tavrinox::MnemixSearchField* search_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QLabel* name_ = nullptr;
    // Shown in place of the page once its process ended ("failureView");
    // its Reload loads the extension's HTML again.
    QWidget* failure_ = nullptr;
    QLabel* failureText_ = nullptr;
    QString html_;
    std::map<std::string, QToolButton*> buttons_;
    std::vector<std::string> items_;
    bool built_ = false;
    bool closing_ = false;
};

}  // namespace tavrinox::extensions
