#include "BrowsersStep.h"

#include <QDir>
#include <QUrl>

#include "OnboardingControls.h"
#include "OnboardingPages.h"
#include "config/AppConfig.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

constexpr std::array<BrowserRow, 4> allRows = {BrowserRow::chrome, BrowserRow::firefox, BrowserRow::safari,
                                               BrowserRow::chromium};

const char* prefix(BrowserRow row) {
    switch (row) {
        case BrowserRow::chrome:
            return "chrome";
        case BrowserRow::firefox:
            return "firefox";
        case BrowserRow::safari:
            return "safari";
        case BrowserRow::chromium:
            return "chromium";
    }
    return "";
}

const char* displayName(BrowserRow row) {
    switch (row) {
        case BrowserRow::chrome:
            return "Google Chrome";
        case BrowserRow::firefox:
            return "Firefox";
        case BrowserRow::safari:
            return "Safari";
        case BrowserRow::chromium:
            return "Brave, Opera, Edge, Chromium";
    }
    return "";
}

}  // namespace

QStringList browserRowDesktopIds(BrowserRow row) {
    switch (row) {
        case BrowserRow::chrome:
            return {"com.google.Chrome", "google-chrome", "google-chrome-stable"};
        case BrowserRow::firefox:
            return {"org.mozilla.firefox", "firefox", "firefox-esr"};
        case BrowserRow::safari:
            return {};
        case BrowserRow::chromium:
            return {"com.brave.Browser",  "brave-browser",  "com.opera.Opera",       "opera",
                    "com.microsoft.Edge", "microsoft-edge", "org.chromium.Chromium", "chromium"};
    }
    return {};
}

QString extensionStoreAddress(BrowserRow row) {
    const auto info = AppConfig::infoDictionary();
    const char* key = row == BrowserRow::firefox  ? "T52FirefoxExtensionUrl"
                      : row == BrowserRow::safari ? "T52SafariExtensionUrl"
                                                  : "T52ChromeExtensionUrl";
    if (const auto found = info.find(key); found != info.end() && !found->second.empty())
        return QString::fromStdString(found->second);
    switch (row) {
        case BrowserRow::firefox:
            return "https://addons.mozilla.org/firefox/addon/pilvar/";
        case BrowserRow::safari:
            return "https://apps.apple.com/app/pilvar-for-safari/";
        default:
            return "https://chromewebstore.google.com/detail/pilvar/";
    }
}

std::optional<platform::DesktopFileIndex::Entry> installedBrowser(BrowserRow row,
                                                                  const QStringList& folders) {
    const platform::DesktopFileIndex index(folders);
    for (const QString& id : browserRowDesktopIds(row))
        if (auto entry = index.byId(id)) return entry;
    return std::nullopt;
}

OnboardingBrowsersStep::OnboardingBrowsersStep(std::function<void(const QStringList&)> launch,
                                               QWidget* parent)
    : QWidget(parent), launch_(std::move(launch)) {
    setObjectName("OnboardingBrowsersStep");
    titleLbl_ = onboardingLabel("Add Pilvar to your browsers", poppins(22, true), this);
    for (BrowserRow row : allRows) {
        Row& r = rows_[index(row)];
        const QString name = prefix(row);
        r.statusImage = new QLabel(this);
        r.statusImage->setFixedSize(14, 14);
        r.name = onboardingLabel(displayName(row), systemFont(15, QFont::Medium), this, 0);
        r.name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        r.installButton = new QPushButton("Install", this);
        r.installButton->setObjectName("install-" + name);
        r.installButton->setCursor(Qt::PointingHandCursor);
        r.installButton->setStyleSheet(QString("QPushButton { color: white; background: %1; border: none; "
                                               "border-radius: 14px; padding: 4px 16px; }"
                                               "QPushButton:disabled { background: #c4c4c4; }")
                                           .arg(onboardingLinkBlue().name()));
        r.installHint = onboardingLabel("", systemFont(13), this, 0);
        r.installHint->setObjectName("hint-" + name);
        r.installHint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        connect(r.installButton, &QPushButton::clicked, this, [this, row] { install(row); });
        updateRow(row);
    }
}

void OnboardingBrowsersStep::setFound(BrowserRow row, const platform::DesktopFileIndex::Entry& browser) {
    rows_[index(row)].found = browser;
    updateRow(row);
}

void OnboardingBrowsersStep::setConnected(BrowserRow row) {
    rows_[index(row)].connected = true;
    updateRow(row);
}

void OnboardingBrowsersStep::updateRow(BrowserRow row) {
    Row& r = rows_[index(row)];
    QString look;
    QColor dot;
    if (r.connected) {
        look = "_ready";
        dot = QColor::fromRgbF(0.306f, 0.824f, 0.341f);
        r.installHint->setText("All set up!");
        r.installButton->setEnabled(false);
    } else if (r.found) {
        look = "_available";
        dot = onboardingLinkBlue();
        r.installHint->setText("Click to install");
        r.installButton->setEnabled(true);
    } else {
        look = "_not_found";
        dot = QColor(0xc4, 0xc4, 0xc4);
        r.installHint->setText("No browser");
        r.installButton->setEnabled(false);
    }
    // The picture's name tells the look; the dot is its colour.
    r.statusImage->setObjectName(QString(prefix(row)) + look);
    r.statusImage->setStyleSheet(QString("background: %1; border-radius: 7px;").arg(dot.name()));
}

void OnboardingBrowsersStep::install(BrowserRow row) {
    const Row& r = rows_[index(row)];
    // The browser that was found, also for the Chromium row (a Brave-only
    // desktop has no Chrome to open the store in).
    if (!r.found || r.found->command.isEmpty() || !launch_) return;
    const QUrl address(extensionStoreAddress(row), QUrl::StrictMode);
    if (!address.isValid() || address.scheme() != "https") return;
    QStringList command = r.found->command;
    command << address.toString(QUrl::FullyEncoded);
    launch_(command);
}

void OnboardingBrowsersStep::resizeEvent(QResizeEvent*) {
    const int cx = width() / 2;
    const QSize title = titleLbl_->sizeHint();
    titleLbl_->setGeometry(cx - title.width() / 2, 60, title.width(), title.height());
    int top = 60 + title.height() + 40;
    for (BrowserRow row : allRows) {
        Row& r = rows_[index(row)];
        const int left = cx - 280;
        r.statusImage->move(left, top + 9);
        r.name->setGeometry(left + 26, top, 250, 32);
        r.installButton->setGeometry(left + 290, top, 110, 32);
        r.installHint->setGeometry(left + 414, top, 160, 32);
        top += 56;
    }
}

}  // namespace tavrinox
