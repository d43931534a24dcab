#include "timeline/details/FrameDetailsController.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QTextBoundaryFinder>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "common/DispatchQueue.h"
#include "common/MainThread.h"
#include "monitor/SystemMonitor.h"
#include "platform/session/DesktopServices.h"
#include "search/FrameCollection.h"

namespace tavrinox {

using mnemix::Date;

namespace {

// Offsets of the grapheme boundaries of a text, 0 and its length included.
std::vector<int> graphemeBoundaries(const QString& text) {
    std::vector<int> out{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1) out.push_back(finder.position());
    if (out.back() != text.size()) out.push_back(static_cast<int>(text.size()));
    return out;
}

std::shared_ptr<mnemix::sql::DatabasePool> activityPool() {
    return mnemix::SystemMonitor::shared().db();
}

void fillDefaults(FrameDetailsServices& s) {
    if (!s.tabsAt)
        s.tabsAt = [](Date at) {
            auto pool = activityPool();
            if (!pool) return std::vector<TabVisit>{};
            try {
                return pool->read([&](mnemix::sql::Database& db) { return tabVisitsAt(db, at); });
            } catch (const std::exception& e) {
                std::printf("%s\n", e.what());
                return std::vector<TabVisit>{};
            }
        };
    if (!s.textRecognised)
        s.textRecognised = [](std::int64_t windowId, Date at) -> std::optional<bool> {
            auto pool = activityPool();
            if (!pool) return std::nullopt;
            try {
                return pool->read(
                    [&](mnemix::sql::Database& db) { return textRecognisedIn(db, windowId, at); });
            } catch (const std::exception&) {
                return false;
            }
        };
    if (!s.duringLifetime)
        s.duringLifetime = [](const mnemix::ActiveWindow& window) {
            auto pool = activityPool();
            if (!pool) throw std::runtime_error("the activity database is not open");
            return pool->read([&](mnemix::sql::Database& db) { return window.duringLifetime(db); });
        };
    if (!s.background)
        s.background = [](std::function<void()> task) {
            // Our own queue: its hand-over is visible to the race checker.
            static mnemix::DispatchQueue queue("FrameDetailsController.lookups");
            queue.async(std::move(task));
        };
    if (!s.openUrl) s.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!s.revealFile)
        s.revealFile = [](const QUrl& url) {
            platform::desktop::revealInFileManager(url.toLocalFile().toStdString());
        };
    if (!s.timers) s.timers = mnemix::makeQtMainTimer;
}

QPushButton* linkButton(QWidget* parent, const char* name) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        "QPushButton { color: white; text-align: left; border: none; background: transparent; font-weight: "
        "bold; }"
        " QPushButton:disabled { color: rgb(170, 170, 180); }");
    return b;
}

QLabel* glyphLabel(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setStyleSheet("color: rgb(200, 200, 210);");
    l->setFixedWidth(20);
    return l;
}

}  // namespace

QString keepEnd(const QString& text, int limit, int keep) {
    const auto b = graphemeBoundaries(text);
    const int count = static_cast<int>(b.size()) - 1;
    if (count < limit) return text;
    return QStringLiteral("\u2026") + text.mid(b[count - keep]);
}

QString keepStart(const QString& text, int limit, int keep) {
    const auto b = graphemeBoundaries(text);
    const int count = static_cast<int>(b.size()) - 1;
    if (count <= limit) return text;
    return text.left(b[keep]) + QStringLiteral("\u2026");
}

// --- WindowUrlButton -----------------------------------------------------------

WindowUrlButton::WindowUrlButton(QWidget* parent) : WebVisitButton(parent) {
    setObjectName("webUrl");
    setMinimumHeight(48);
}

void WindowUrlButton::showHoverTitle() {
    // A disabled button keeps its main title under the pointer.
    if (!isEnabled()) return showMainTitle();
    WebVisitButton::showHoverTitle();
    hovered_ = true;
}

void WindowUrlButton::showMainTitle() {
    WebVisitButton::showMainTitle();
    hovered_ = false;
}

void WindowUrlButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool hover = hovered_ && isEnabled();
    QFont f = font();
    f.setPointSize(10);
    f.setUnderline(look().underline);
    p.setFont(f);
    p.setPen(hover ? QColor(Qt::white) : (isEnabled() ? QColor(150, 180, 255) : QColor(150, 150, 160)));
    QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
    option.setWrapMode((hover ? hoverWrapAnywhere : wrapAnywhere) ? QTextOption::WrapAnywhere
                                                                  : QTextOption::WordWrap);
    p.drawText(QRectF(rect()), shownTitle().trimmed(), option);
}

// --- FrameDetailsController ---------------------------------------------------

FrameDetailsController::FrameDetailsController(FrameDetailsServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    fillDefaults(services_);
    setObjectName("frameDetails");
    setFixedWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(4);

    auto* head = new QHBoxLayout();
    appIcon = new QLabel(this);
    appIcon->setObjectName("appIcon");
    appIcon->setFixedSize(28, 28);
    loadingIndicator = new QProgressBar(this);
    loadingIndicator->setObjectName("loadingIndicator");
    loadingIndicator->setFixedSize(28, 8);
    loadingIndicator->setTextVisible(false);
    appName = linkButton(this, "appName");
    browserTabs = new QLabel(this);
    browserTabs->setObjectName("browserTabs");
    browserTabs->setStyleSheet("color: rgb(200, 200, 210);");
    head->addWidget(appIcon);
    head->addWidget(loadingIndicator);
    head->addWidget(appName, 1);
    head->addWidget(browserTabs);
    head->addSpacing(30);
    layout->addLayout(head);

    auto* address = new QHBoxLayout();
    docIcon = glyphLabel(this, "docIcon");
    webUrl = new WindowUrlButton(this);
    copyButton = new QPushButton("Copy", this);
    copyButton->setObjectName("copyButton");
    copyButton->setStyleSheet(
        "QPushButton { color: white; background: rgba(255,255,255,40); border: none;"
        " border-radius: 4px; padding: 2px 6px; }");
    copyLabel = new QLabel("Copied!", this);
    copyLabel->setObjectName("copyLabel");
    copyLabel->setStyleSheet("color: rgb(124, 247, 158);");
    copyLabel->hide();
    address->addWidget(docIcon);
    address->addWidget(webUrl, 1);
    address->addWidget(copyButton);
    address->addWidget(copyLabel);
    layout->addLayout(address);

    auto* space = new QHBoxLayout();
    spaceIcon = glyphLabel(this, "spaceIcon");
    spaceIcon->setText(QStringLiteral("\u25A3"));
    spaceButton = linkButton(this, "spaceButton");
    ocrLabel = new QLabel("Text recognised", this);
    ocrLabel->setObjectName("ocrLabel");
    ocrLabel->setStyleSheet("color: rgb(64, 209, 255);");
    auto* filterButton = new QPushButton("Only this window", this);
    filterButton->setObjectName("filterButton");
    filterButton->setStyleSheet(
        "QPushButton { color: white; background: rgba(255,255,255,40); border: none;"
        " border-radius: 4px; padding: 2px 6px; }");
    space->addWidget(spaceIcon);
    space->addWidget(spaceButton, 1);
    space->addWidget(ocrLabel);
    space->addWidget(filterButton);
    layout->addLayout(space);

    closeButton = new QPushButton(QStringLiteral("\u2715"), this);
    closeButton->setObjectName("closeButton");
    closeButton->setFixedSize(27, 27);
    closeButton->setStyleSheet(
        "QPushButton { color: rgb(200,200,200); background: transparent; border: none; }"
        " QPushButton:hover { color: white; }");
    closeButton->hide();

    connect(webUrl, &QAbstractButton::clicked, this, [this] { clickOpen(); });
    connect(copyButton, &QPushButton::clicked, this, [this] { clickCopy(); });
    connect(spaceButton, &QPushButton::clicked, this, [this] { clickSpace(); });
    connect(filterButton, &QPushButton::clicked, this, [this] { clickFilter(); });
    connect(closeButton, &QPushButton::clicked, this, [this] {
        if (services_.hide) services_.hide();
    });
    show(std::nullopt, Date::now());
    // No frame yet, so nothing to call not captured: a timeline that takes a
    // while to show its first frame said so of its focused window.
    loadingTimer_.reset();
}

FrameDetailsController::~FrameDetailsController() {
    *alive_ = false;
}

void FrameDetailsController::applyVisibility() {
    setVisible(canBeShown && !stayHidden);
}

void FrameDetailsController::setDocIcon(const QString& name) {
    docIconName_ = name;
    docIcon->setText(name == "window_doc" ? QStringLiteral("\u2630") : QStringLiteral("\u21D7"));
}

template <class T>
void FrameDetailsController::lookUp(std::function<T()> read, std::function<void(T)> apply) {
    const std::uint64_t generation = generation_->load();
    auto current = generation_;
    std::weak_ptr<bool> alive = alive_;
    services_.background(
        [this, generation, current, alive, read = std::move(read), apply = std::move(apply)] {
            if (current->load() != generation) return;  // moved on before it started
            T answer = read();
            mnemix::runOnMain([this, generation, alive, answer = std::move(answer), apply] {
                if (!alive.lock() || !stillShows(generation)) return;
                apply(answer);
            });
        });
}

void FrameDetailsController::show(const std::optional<mnemix::ActiveWindow>& window, Date date) {
    activeWindow_ = window;
    date_ = date;
    const std::uint64_t generation = ++*generation_;
    loadingTimer_.reset();
    copyLabel->hide();
    if (!window) {
        spaceActivation_.reset();
        canBeShown = true;
        applyVisibility();
        if (topWindowFrame) topWindowFrame->hide();
        appIcon->hide();
        appIcon->setPixmap(QPixmap());
        loadingIndicator->setRange(0, 0);
        loadingIndicator->show();
        std::weak_ptr<bool> alive = alive_;
        loadingTimer_ = services_.timers([this, alive, generation] {
            if (!alive.lock() || !stillShows(generation) || activeWindow_) return;
            loadingIndicator->hide();
            appName->setText("Not captured");
            appIcon->show();
        });
        loadingTimer_->start(notCapturedDelay);
        ocrLabel->hide();
    } else {
        appIcon->show();
        loadingIndicator->hide();
        const std::optional<QIcon> icon = window->icon();
        appIcon->setPixmap(icon ? icon->pixmap(28, 28) : QPixmap());
    }

    std::optional<QString> address;
    if (window && window->document) {
        address = QString::fromStdString(*window->document);
        if (address->startsWith("file://")) address = address->mid(7);
    }
    appName->setText(window ? QString::fromStdString(window->localizedName)
                            : QStringLiteral("Loading\u2026"));
    browserTabs->hide();
    webUrl->wrapAnywhere = true;
    webUrl->hoverWrapAnywhere = true;
    if (address) {
        webUrl->setMainTitle("\n" + keepEnd(*address, 86, 79) + "\n");
        webUrl->setEnabled(true);
        setDocIcon("window_doc");
        copyButton->show();
        const QUrl parsed = window->document->starts_with("file://")
                                ? QUrl(QString::fromStdString(*window->document))
                                : QUrl(*address, QUrl::StrictMode);
        url_ = parsed.isValid() && !parsed.isEmpty() ? std::optional<QUrl>(parsed) : std::nullopt;
    } else {
        // Without an address the window's title tells most about it (a
        // terminal's command, a dialog's question); a browser's focused tab
        // takes its place once read.
        const QString title =
            window && window->title ? QString::fromStdString(*window->title).simplified() : QString();
        webUrl->setMainTitle(title.isEmpty() ? QStringLiteral("\nNo URL\n")
                                             : "\n" + keepStart(title, 85, 79) + "\n");
        webUrl->wrapAnywhere = title.isEmpty();
        webUrl->setEnabled(false);
        setDocIcon("window_url");
        copyButton->hide();
        url_.reset();
    }
    webUrl->setAlternateTitle(webUrl->mainTitle());
    webUrl->update();
    canBeShown = true;
    applyVisibility();
    spaceIcon->hide();
    spaceButton->hide();
    if (!window) return;

    const mnemix::ActiveWindow shown = *window;
    if (services_.activeSpace) {
        spaceIcon->show();
        spaceButton->show();
        spaceButton->setText("No space");
        spaceButton->setEnabled(false);
        auto activeSpace = services_.activeSpace;
        lookUp<std::optional<SpaceActivation>>(
            [activeSpace, date] { return activeSpace(date); },
            [this](std::optional<SpaceActivation> found) {
                if (found) {
                    spaceButton->setText(QString::fromStdString(found->name.value_or("Untitled Space")));
                    spaceButton->setEnabled(true);
                }
                spaceActivation_ = found;
            });
    }
    if (shown.isSupportedBrowser()) {
        auto tabsAt = services_.tabsAt;
        const std::int64_t id = shown.id;
        lookUp<std::vector<TabVisit>>(
            [tabsAt, date, id] {
                std::vector<TabVisit> mine;
                for (TabVisit& t : tabsAt(date))
                    if (t.applicationWindowId == id) mine.push_back(std::move(t));
                return mine;
            },
            [this](std::vector<TabVisit> tabs) {
                browserTabs->setVisible(!tabs.empty());
                browserTabs->setText(tabs.size() == 1 ? QStringLiteral("(1 tab)")
                                                      : QStringLiteral("(%1 tabs)").arg(tabs.size()));
                const TabVisit* focused = focusedTab(tabs);
                if (!focused) return;
                const QString full = QString::fromStdString(focused->urlString);
                const QString shortAddress = keepStart(full, 85, 79);
                const QString shortTitle = focused->title
                                               ? keepStart(QString::fromStdString(*focused->title), 85, 79)
                                               : shortAddress;
                webUrl->setMainTitle("\n" + shortTitle + "\n");
                webUrl->setAlternateTitle("\n" + shortAddress + "\n");
                webUrl->setToolTip(full);
                webUrl->wrapAnywhere = !focused->title;
                webUrl->hoverWrapAnywhere = true;
                webUrl->setEnabled(true);
                webUrl->update();
                setDocIcon("window_url");
                copyButton->show();
                const QUrl parsed(full, QUrl::StrictMode);
                url_ = parsed.isValid() && !parsed.isEmpty() ? std::optional<QUrl>(parsed) : std::nullopt;
            });
    }
    auto textRecognised = services_.textRecognised;
    const std::int64_t id = shown.id;
    lookUp<std::optional<bool>>(
        [textRecognised, id, date] { return textRecognised(id, date); },
        [this](std::optional<bool> found) { ocrLabel->setVisible(found.value_or(false)); });
}

void FrameDetailsController::clickOpen() {
    if (!url_) return;
    // Decided by the address itself: a browser's page is a document too.
    if (url_->isLocalFile())
        services_.revealFile(*url_);
    else if (isWebAddress(*url_))
        services_.openUrl(*url_);
}

void FrameDetailsController::clickCopy() {
    if (!url_) return;
    QApplication::clipboard()->setText(url_->toString(QUrl::FullyEncoded));
    copyLabel->show();
    copyButton->hide();
    const std::uint64_t generation = generation_->load();
    const auto windowId = activeWindow_ ? std::optional<std::int64_t>(activeWindow_->id) : std::nullopt;
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(1000, this, [this, alive, windowId, generation] {
        if (!alive.lock()) return;
        copyLabel->hide();
        const bool sameWindow =
            activeWindow_ && windowId == activeWindow_->id && (stillShows(generation) || activeWindow_);
        if (sameWindow && windowId) copyButton->show();
    });
}

void FrameDetailsController::clickSpace() {
    if (!spaceActivation_ || !services_.selectSpace) return;
    const std::string id = spaceActivation_->persistentID;
    std::weak_ptr<bool> alive = alive_;
    services_.selectSpace(id, [this, alive, id] {
        return alive.lock() && spaceActivation_ && spaceActivation_->persistentID == id;
    });
}

void FrameDetailsController::clickFilter() {
    if (!activeWindow_) return;
    std::vector<mnemix::ActiveWindow> records;
    // A window in its first lifetime belongs to no group yet: it heads its
    // own, with the windows matched to it later.
    mnemix::ActiveWindow group = *activeWindow_;
    if (!group.groupId) group.groupId = group.id;
    try {
        records = services_.duringLifetime(group);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "breakpoint: !!! shouldNeverHappen %s \n", e.what());
        return;
    }
    std::vector<mnemix::DateRange> ranges;
    for (const auto& record : records)
        for (const auto& r : record.focusDateRanges())
            // The frame at a stretch's end shows the window the focus went to.
            if (const auto closed = FrameCollection::closedRange({r.lowerBound, r.upperBound}))
                ranges.push_back(*closed);
    if (services_.setFilter)
        services_.setFilter(std::move(ranges), "Window: " + activeWindow_->localizedName + " (#" +
                                                   std::to_string(activeWindow_->number) + ")");
}

void FrameDetailsController::setHighlighted(bool on) {
    highlighted_ = on;
    if (topWindowFrame) topWindowFrame->setVisible(on);
    closeButton->setVisible(on);
    if (on) closeButton->raise();
    update();
}

void FrameDetailsController::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHighlighted(true);
}

void FrameDetailsController::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHighlighted(false);
}

void FrameDetailsController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    closeButton->move(width() - 16 - closeButton->width(), 16);
}

void FrameDetailsController::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(highlighted_ ? QColor(44, 44, 54, 245) : QColor(30, 30, 36, 230));
    p.drawRoundedRect(rect(), 10, 10);
}

}  // namespace tavrinox
