#pragma once

#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "platform/x11/AppIdentity.h"

namespace tavrinox {

// The rows of the browser-extensions page; the Chromium row stands for the
// other Chromium-based browsers.
enum class BrowserRow { chrome, firefox, safari, chromium };

// The desktop ids (Debian's and Flatpak's) that count as each row's
// browser, in the order they are tried.
QStringList browserRowDesktopIds(BrowserRow row);

// The store page of the row's extension: the build's information entry
// ("T52ChromeExtensionUrl", "T52FirefoxExtensionUrl", "T52SafariExtensionUrl";
// the Chromium row uses Chrome's), else the built-in one.
QString extensionStoreAddress(BrowserRow row);

// The installed browsers of the row among the desktop files of `folders`:
// the first desktop entry whose id the row lists; none when missing.
std::optional<platform::DesktopFileIndex::Entry> installedBrowser(BrowserRow row, const QStringList& folders);

// The page that offers the extension per kind of browser: a status
// picture, an install button and a hint per row. The owner sets the found
// and connected flags; the page only shows and opens. Main thread only.
class OnboardingBrowsersStep : public QWidget {
public:
    // `launch` starts a program with its arguments.
    explicit OnboardingBrowsersStep(std::function<void(const QStringList& command)> launch,
                                    QWidget* parent = nullptr);

    // Found: the desktop entry of the installed browser of the row.
    void setFound(BrowserRow row, const platform::DesktopFileIndex::Entry& browser);
    void setConnected(BrowserRow row);
    bool isConnected(BrowserRow row) const { return rows_[index(row)].connected; }

    // Opens the row's store page in the browser that was found.
    void install(BrowserRow row);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Row {
        QLabel* statusImage = nullptr;
        QLabel* name = nullptr;
        QPushButton* installButton = nullptr;
        QLabel* installHint = nullptr;
        bool connected = false;
        std::optional<platform::DesktopFileIndex::Entry> found;
    };
    static std::size_t index(BrowserRow row) { return static_cast<std::size_t>(row); }
    void updateRow(BrowserRow row);

    QLabel* titleLbl_ = nullptr;
    std::array<Row, 4> rows_;
    std::function<void(const QStringList&)> launch_;
};

}  // namespace tavrinox
