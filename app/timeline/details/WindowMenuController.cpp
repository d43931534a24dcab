#include "timeline/details/WindowMenuController.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "browserlink/BrowserHelpers.h"
#include "common/MainThread.h"
#include "common/OpTask.h"
#include "common/Promise.h"
#include "monitor/SystemMonitor.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"
#include "timeline/location/MnemixLocationController.h"

namespace tavrinox {

using mnemix::Date;

namespace {

std::shared_ptr<mnemix::sql::DatabasePool> openActivityPool() {
    auto pool = mnemix::SystemMonitor::shared().db();
    if (!pool) throw std::runtime_error("the activity database is not open");
    return pool;
}

void fillDefaults(WindowMenuServices& s) {
    if (!s.windowsAt)
        s.windowsAt = [](Date at) {
            mnemix::HistorizedActiveWindowState::Result result;
            try {
                mnemix::HistorizedActiveWindowState(openActivityPool())
                    .windowState(
                        at, [&](mnemix::HistorizedActiveWindowState::Result r) { result = std::move(r); });
            } catch (...) {
                result = std::current_exception();
            }
            return result;
        };
    if (!s.visitsAt)
        s.visitsAt = [](Date at) {
            return openActivityPool()->read([&](mnemix::sql::Database& db) { return tabVisitsAt(db, at); });
        };
    if (!s.districtAddress)
        s.districtAddress = [] { return MnemixLocationController::shared().districtAddress()->text(); };
    if (!s.openBrowserWindow) s.openBrowserWindow = BrowserHelpers::openBrowserWindow;
    if (!s.openUrl) s.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!s.timers) s.timers = mnemix::makeQtMainTimer;
}

QLabel* makeLabel(QWidget* parent, const char* name, int pointSize, bool bold) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    label->setStyleSheet("color: white;");
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        "QPushButton { color: white; background: rgba(255,255,255,40); border: none; border-radius: 4px;"
        " padding: 2px 8px; } QPushButton:hover { background: rgba(255,255,255,70); }");
    return button;
}

}  // namespace

// --- WindowMenuController ----------------------------------------------------

WindowMenuController::WindowMenuController(WindowMenuServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)),
      queue_(std::make_shared<mnemix::DispatchQueue>("WindowMenuControllerQueue")) {
    fillDefaults(services_);
    setObjectName("windowMenu");
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(6);
    appLabel = makeLabel(this, "appLabel", 15, true);
    docLabel = makeLabel(this, "docLabel", 12, false);
    urlLabel = makeLabel(this, "urlLabel", 11, false);
    urlLabel->setStyleSheet("color: rgb(150, 180, 255);");
    geoLabel = makeLabel(this, "geoLabel", 11, false);
    geoLabel->setStyleSheet("color: rgb(200, 200, 210);");
    for (QLabel* l : {appLabel, docLabel, urlLabel, geoLabel}) layout->addWidget(l);

    tabsSection = new QWidget(this);
    tabsSection->setObjectName("tabsSection");
    auto* tabsLayout = new QVBoxLayout(tabsSection);
    tabsLayout->setContentsMargins(0, 8, 0, 0);
    auto* header = new QHBoxLayout();
    auto* heading = makeLabel(tabsSection, "tabsHeading", 12, true);
    heading->setText("Tabs");
    header->addWidget(heading, 1);
    reopenButton = makeButton(tabsSection, "reopenButton", "Reopen all");
    connect(reopenButton, &QPushButton::clicked, this, [this] { reopenAllTabs(); });
    header->addWidget(reopenButton);
    tabsLayout->addLayout(header);
    auto* scroll = new QScrollArea(tabsSection);
    scroll->setObjectName("tableView");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet("background: transparent;");
    auto* rowsHost = new QWidget(scroll);
    rows_ = new QVBoxLayout(rowsHost);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    rows_->addStretch(1);
    scroll->setWidget(rowsHost);
    tabsLayout->addWidget(scroll, 1);
    layout->addWidget(tabsSection, 100);
    // Keeps the labels together when a window has no tabs to list.
    layout->addStretch(1);
}

WindowMenuController::~WindowMenuController() {
    *alive_ = false;
}

QSize WindowMenuController::sizeHint() const {
    return {420, 360};
}

void WindowMenuController::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 36, 235));
    p.drawRoundedRect(rect(), 8, 8);
}

void WindowMenuController::load(Date date) {
    currentDate_ = date;
    selectedWindow.reset();
    allWebVisits_.clear();
    const std::uint64_t load = ++*loadNumber_;
    std::weak_ptr<bool> alive = alive_;
    auto queue = queue_;
    auto numbers = loadNumber_;
    auto windowsAt = services_.windowsAt;
    auto visitsAt = services_.visitsAt;
    auto run = [this, alive, queue, numbers, windowsAt, visitsAt, date, load] {
        if (!alive.lock()) return;
        // The queue works on copies and the load counter; the panel itself
        // is touched on the main thread only, while it still exists.
        queue->async([this, alive, numbers, windowsAt, visitsAt, date, load] {
            if (numbers->load() != load) return;
            auto table = fetchWindows(windowsAt, visitsAt, date, [&] { return numbers->load() == load; });
            if (!table) return;
            mnemix::runOnMain([this, alive, date, table = std::move(*table)]() mutable {
                if (!alive.lock() || !currentDate_ || !(*currentDate_ == date)) return;
                allWebVisits_ = std::move(table);
                updateContent();
            });
        });
    };
    pendingLoad_.reset();
    if (parentWidget() || isVisible()) {
        run();
        return;
    }
    pendingLoad_ = services_.timers(run);
    pendingLoad_->start(hiddenLoadDelay);
}

std::optional<std::map<std::int64_t, std::vector<TabVisit>>> WindowMenuController::fetchWindows(
    const std::function<mnemix::HistorizedActiveWindowState::Result(Date)>& windowsAt,
    const std::function<std::vector<TabVisit>(Date)>& visitsAt, Date date, const std::function<bool()>& current) {
    auto result = windowsAt(date);
    if (!current()) return std::nullopt;
    if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
        if (*error) std::printf("%s\n", mnemix::errorText(*error).c_str());
        std::fflush(stdout);
        return std::nullopt;
    }
    std::vector<TabVisit> visits;
    try {
        visits = visitsAt(date);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        std::fflush(stdout);
    }
    return tabsByWindow(std::get<std::vector<mnemix::ActiveWindow>>(result), visits);
}

const TabVisit* WindowMenuController::focusedWebVisit() const {
    if (!selectedWindow) return nullptr;
    auto found = allWebVisits_.find(selectedWindow->id);
    return found == allWebVisits_.end() ? nullptr : focusedTab(found->second);
}

void WindowMenuController::updateContent() {
    if (!selectedWindow) return;
    const WindowDetailsTexts texts = windowDetailsTexts(*selectedWindow, focusedWebVisit());
    appLabel->setText(texts.app);
    docLabel->setText(texts.doc);
    urlLabel->setText(texts.url);
    geoLabel->setText(services_.districtAddress ? services_.districtAddress() : QString());
    reloadTabs();
    tabsSection->setVisible(selectedWindow->isSupportedBrowser());
}

void WindowMenuController::reloadTabs() {
    while (rows_->count() > 1) {
        QLayoutItem* item = rows_->takeAt(0);
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (!selectedWindow) return;
    auto found = allWebVisits_.find(selectedWindow->id);
    if (found == allWebVisits_.end()) return;
    int r = 0;
    for (const TabVisit& visit : found->second) {
        auto* row = new TabCellItem(services_, rows_->parentWidget());
        row->setObjectName(QStringLiteral("tabRow%1").arg(r));
        row->webVisit = visit;
        row->update();
        rows_->insertWidget(r++, row);
    }
}

void WindowMenuController::reopenAllTabs() {
    if (!selectedWindow) return;
    auto found = allWebVisits_.find(selectedWindow->id);
    if (found == allWebVisits_.end() || found->second.empty()) return;
    const std::string bundleId = selectedWindow->bundleIdentifier;
    std::vector<std::string> urls;
    for (const TabVisit& visit : found->second) urls.push_back(visit.urlString);
    if (services_.quitTimeline) services_.quitTimeline();
    services_.openBrowserWindow(bundleId, urls);
}

// --- TabCellItem -------------------------------------------------------------

TabCellItem::TabCellItem(const WindowMenuServices& services, QWidget* parent)
    : QWidget(parent), services_(services) {
    setFixedHeight(WindowMenuController::rowHeight);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title = makeLabel(this, "title", 12, false);
    title->setWordWrap(false);
    title->setTextInteractionFlags(Qt::NoTextInteraction);
    texts->addWidget(title);
    urlButton = new QPushButton(this);
    urlButton->setObjectName("urlButton");
    urlButton->setFlat(true);
    urlButton->setCursor(Qt::PointingHandCursor);
    urlButton->setStyleSheet(
        "QPushButton { color: rgb(150, 180, 255); text-align: left; border: none; background: transparent; }"
        " QPushButton:hover { color: white; text-decoration: underline; }");
    texts->addWidget(urlButton);
    layout->addLayout(texts, 1);
    copyButton = makeButton(this, "copyButton", "Copy");
    filterButton = makeButton(this, "filterButton", "Filter");
    layout->addWidget(copyButton);
    layout->addWidget(filterButton);
    connect(urlButton, &QPushButton::clicked, this, [this] { open(); });
    connect(copyButton, &QPushButton::clicked, this, [this] { copy(); });
    connect(filterButton, &QPushButton::clicked, this, [this] { filter(); });
    setHovered(underMouse());
}

void TabCellItem::update() {
    if (!webVisit) return;
    const QString address = QString::fromStdString(webVisit->urlString);
    title->setText(webVisit->title ? QString::fromStdString(*webVisit->title) : address);
    urlButton->setText(address);
    urlButton->setToolTip(address);
}

void TabCellItem::setHovered(bool hovered) {
    hovered_ = hovered;
    copyButton->setVisible(hovered);
    filterButton->setVisible(hovered);
    QWidget::update();
}

void TabCellItem::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void TabCellItem::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

void TabCellItem::paintEvent(QPaintEvent*) {
    if (!hovered_) return;
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0.41960785f, 0.41960785f, 0.46666667f, 0.1f));
}

void TabCellItem::open() {
    const QUrl url(urlButton->text(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return;
    if (!isWebAddress(url)) {
        std::printf("not opening a recorded address that is no web page: %s\n", url.scheme().toUtf8().constData());
        std::fflush(stdout);
        return;
    }
    if (services_.quitTimeline) services_.quitTimeline();
    services_.openUrl(url);
}

void TabCellItem::copy() {
    QApplication::clipboard()->setText(webVisit ? QString::fromStdString(webVisit->urlString) : QString());
    copyButton->setText("Copied!");
    QPointer<QPushButton> button = copyButton;
    QTimer::singleShot(1000, this, [button] {
        if (button) button->setText("Copy");
    });
}

void TabCellItem::filter() {
    if (!webVisit || !webVisit->focusRanges || webVisit->focusRanges->empty()) return;
    if (services_.showFiltered) services_.showFiltered(*webVisit->focusRanges, title->text().toStdString());
}

}  // namespace tavrinox
