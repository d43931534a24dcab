#include "tour/intro/IntroController.h"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cmath>
#include <filesystem>

#include "calls/transcription/SpeechRecognizer.h"
#include "config/AppConfig.h"
#include "menubar/StatusMenuBuilder.h"
#include "platform/x11/SharedOpenGLContext.h"
#include "tour/intro/IntroMenuPicture.h"
#include "ui/Buttons.h"
#include "ui/LayerViews.h"
#include "ui/WebEngineIdle.h"

namespace tavrinox {

namespace {

// Where the tutorial is found again: the status item's menu open under the
// top bar, "Show Tutorial" under the pointer; the rows around it are the
// app's own menu's as it shows now.
QPixmap introStartPicture() {
    StatusMenuState state;
    state.signedIn = true;
    state.canLogOut = false;
    const AppConfig& config = AppConfig::shared();
    state.recordingPaused = config.recordingPaused();
    state.TNButtonHidden = config.TNButtonHidden();
    state.openInWindow = config.openInWindow();
    const std::vector<StatusMenuRow> rows = statusMenuAroundTutorial(buildStatusMenu(state));
    constexpr double rowHeight = 30, rowStep = 34, separatorStep = 9;
    double menuHeight = 16;
    for (const auto& row : rows)
        menuHeight += row.kind == StatusMenuRow::Kind::separator ? separatorStep : rowStep;

    QPixmap picture(360, static_cast<int>(std::ceil(32 + menuHeight)));
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(58, 58, 70));
    p.drawRoundedRect(QRectF(0, 0, 360, 26), 6, 6);
    // The status item: the app's mark, lit.
    const QPointF item(300, 13);
    p.setBrush(QColor(64, 176, 255, 90));
    p.drawRoundedRect(QRectF(item.x() - 14, 2, 28, 22), 5, 5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 2.5));
    p.drawEllipse(item, 7, 7);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(item, 2.5, 2.5);
    for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(16 + i * 44, 9, 32, 8), 4, 4);
    // Its menu.
    const QRectF menu(130, 32, 220, menuHeight);
    p.setBrush(QColor(40, 40, 48));
    p.setPen(QPen(QColor(80, 80, 92), 1));
    p.drawRoundedRect(menu, 8, 8);
    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);
    double y = menu.top() + 8;
    QPointF pointer;
    for (const auto& row : rows) {
        if (row.kind == StatusMenuRow::Kind::separator) {
            p.setPen(QPen(QColor(80, 80, 92), 1));
            p.drawLine(QPointF(menu.left() + 12, y + separatorStep / 2 - 2),
                       QPointF(menu.right() - 12, y + separatorStep / 2 - 2));
            y += separatorStep;
            continue;
        }
        const QRectF line(menu.left() + 6, y, menu.width() - 12, rowHeight);
        const bool tutorial = row.title == QStringLiteral("Show Tutorial");
        if (tutorial) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(64, 176, 255));
            p.drawRoundedRect(line, 5, 5);
            pointer = QPointF(menu.left() + 150, line.center().y() - 4);
        }
        p.setPen(tutorial ? QColor(Qt::white) : QColor(220, 220, 226));
        p.drawText(line.adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, row.title);
        if (row.kind == StatusMenuRow::Kind::toggle) {
            // A switch, as the menu's switch rows show.
            const QRectF track(line.right() - 40, line.center().y() - 7, 28, 14);
            p.setPen(Qt::NoPen);
            p.setBrush(row.on ? QColor(64, 176, 255) : QColor(90, 90, 102));
            p.drawRoundedRect(track, 7, 7);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(row.on ? track.right() - 7 : track.left() + 7, track.center().y()), 5, 5);
        } else if (row.on) {
            p.drawText(line.adjusted(0, 0, -12, 0), Qt::AlignVCenter | Qt::AlignRight,
                       QString::fromUtf8("\u2713"));
        }
        y += rowStep;
    }
    // The pointer on the row.
    QPolygonF arrow({{0, 0}, {0, 17}, {4.5, 13}, {8, 20}, {10.5, 19}, {7, 12}, {12.5, 12}});
    arrow.translate(pointer);
    p.setBrush(Qt::white);
    p.setPen(QPen(Qt::black, 1.2));
    p.drawPolygon(arrow);
    return picture;
}

QPointer<IntroController>& introWindow() {
    static QPointer<IntroController> window;
    return window;
}

// The intro's own profile (off the record), deleted a while after the last
// web window closed so its page processes end; the engine's default
// profile would keep them for the whole run.
QWebEngineProfile* introProfile() {
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = new QWebEngineProfile();
        WebEngineIdle::shared().deleteWhenIdle(*profile);
    }
    return profile;
}

const QColor windowColor(51, 51, 63);
const QColor selectedRowColor(64, 64, 79);

// The page's side of the bridge runs in a world of its own: the page and
// the player script there cannot reach the channel, only raise the event
// below, whose two message names are all that reaches the app.
const char* const bridgeWorldScript = R"JS(
(function () {
    var bridge = null, queue = [];
    function deliver(name, body) {
        if (name === 'onFail') bridge.onFail();
        else if (name === 'onOffsetChanged') bridge.onOffsetChanged(body);
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
        bridge = channel.objects.intro;
        queue.forEach(function (m) { deliver(m[0], m[1]); });
        queue = [];
    });
    document.addEventListener('pilvar-intro', function (event) {
        var message;
        try { message = JSON.parse(event.detail); } catch (e) { return; }
        if (!message || typeof message.name !== 'string') return;
        var body = (message.body && typeof message.body === 'object') ? message.body : {};
        if (bridge) deliver(message.name, body); else queue.push([message.name, body]);
    });
})();
)JS";

QString bridgeSource() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (file.open(QIODevice::ReadOnly)) source = QString::fromUtf8(file.readAll());
    return source + QString::fromUtf8(bridgeWorldScript);
}

QString resourcesPath(const char* name) {
    return QString::fromStdString((std::filesystem::path(mnemix::resourcesFolder()) / name).string());
}

// A JavaScript string literal.
QString jsString(const QString& text) {
    QString out = "'";
    for (QChar c : text) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            out += c;
        else
            out += QString::asprintf("\\u%04x", c.unicode());
    }
    return out + "'";
}

}  // namespace

// The page's messages, from the bridge world; checks their bodies' types.
class IntroBridge : public QObject {
    Q_OBJECT
public:
    explicit IntroBridge(IntroController* controller) : QObject(controller), controller_(controller) {}

public slots:
    void onOffsetChanged(const QVariantMap& body) {
        controller_->receive(IntroController::onOffsetChangedMessage, body);
    }
    void onFail() { controller_->receive(IntroController::onFailMessage, QVariantMap()); }

private:
    IntroController* controller_;
};

// --- IntroChapterCell ---

IntroChapterCell::IntroChapterCell(IntroChapter model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName("IntroChapterCell");
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(IntroController::rowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    leftIndicatorView_ = new QWidget(this);
    leftIndicatorView_->setFixedSize(3, 36);
    leftIndicatorView_->setStyleSheet("background: rgb(97,174,248);");
    leftIndicatorView_->hide();
    row->addWidget(leftIndicatorView_);
    numberBack_ = new LayerBackedView(this);
    numberBack_->setObjectName("numberBack");
    numberBack_->setFixedSize(28, 28);
    numberBack_->setCornerRadius(14);
    auto* number = new QLabel(QString::number(model_.number), numberBack_);
    number->setObjectName("numberLabel");
    number->setAlignment(Qt::AlignCenter);
    number->setGeometry(0, 0, 28, 28);
    row->addWidget(numberBack_);
    auto* label = new QLabel(model_.title, this);
    label->setObjectName("label");
    label->setStyleSheet("color: white; font-size: 14px;");
    row->addWidget(label, 1);
    auto* time = new QLabel(chapterTimeText(model_.duration), this);
    time->setObjectName("timeLabel");
    time->setStyleSheet("color: rgb(180,180,190); font-size: 12px;");
    row->addWidget(time);
    setSelected(false);
}

void IntroChapterCell::setSelected(bool selected) {
    setStyleSheet(selected ? "#IntroChapterCell { background: rgb(64,64,79); }"
                           : "#IntroChapterCell { background: transparent; }");
    leftIndicatorView_->setVisible(selected);
    auto* number = numberBack_->findChild<QLabel*>("numberLabel");
    number->setStyleSheet(selected ? "color: rgb(59,54,63); font-weight: 600;" : "color: white;");
    numberBack_->setBackgroundColor(selected ? QColor(Qt::white) : QColor(Qt::transparent));
    numberBack_->setBorderColor(selected ? QColor(Qt::transparent) : QColor(Qt::white));
    numberBack_->setBorderWidth(selected ? 0 : 1.5);
    numberBack_->updateLayer();
    if (selected && !progress_) {
        progress_ = new LayerBackedView(this);
        progress_->setObjectName("progress");
        progress_->setBackgroundColor(QColor::fromRgbF(0.07756032f, 0.78678125f, 1.0f, 0.39795327f * 0.4f));
        progress_->setCornerRadius(5);
        progress_->updateLayer();
        progress_->setAttribute(Qt::WA_TransparentForMouseEvents);
        progress_->lower();
        progress_->show();
        setProgressValue(0);
    } else if (!selected && progress_) {
        delete progress_.data();
    }
    numberBack_->update();
}

void IntroChapterCell::setProgressValue(double value) {
    progressValue_ = std::clamp(value, 0.0, 1.0);
    layOutProgress();
}

void IntroChapterCell::layOutProgress() {
    if (progress_) progress_->setGeometry(10, 0, int((width() - 20) * progressValue_), height());
}

void IntroChapterCell::resizeEvent(QResizeEvent*) {
    layOutProgress();
}

// --- IntroController ---

IntroController* IntroController::existing() {
    return introWindow();
}

void IntroController::show(bool showHintOnClose, IntroServices services) {
    if (IntroController* open = existing()) {
        if (QScreen* screen = open->screen())
            open->move(screen->availableGeometry().center() - open->rect().center());
        open->QWidget::show();
        open->raise();
        open->activateWindow();
        open->showHintOnClose_ = showHintOnClose;
        return;
    }
    auto* window = new IntroController(std::move(services));
    WebEngineIdle::shared().track(*window);
    window->showHintOnClose_ = showHintOnClose;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1600, 1000);
    window->resize(std::min(area.width() - 400, 1200), 700);
    window->move(area.center() - window->rect().center());
    window->QWidget::show();
    window->raise();
    window->activateWindow();
    window->services_.retainDock();
    introWindow() = window;
}

IntroController::IntroController(IntroServices services)
    : services_(withAppIntroServices(std::move(services))) {
    setObjectName("introWindow");
    setWindowTitle(" ");
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(900, 600);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, windowColor);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    if (services_.descriptionPath.isEmpty()) services_.descriptionPath = resourcesPath("intro.plist");

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 40, 0, 20);
    tableView_ = new QListWidget(this);
    tableView_->setObjectName("tableView");
    tableView_->setFixedWidth(320);
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setStyleSheet(
        "QListWidget { background: transparent; } QListWidget::item:selected { background: "
        "transparent; }");
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->viewport()->installEventFilter(this);
    left->addWidget(tableView_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 0, 16, 0);
    backButton_ = new CustomButton(this);
    backButton_->setObjectName("backButton");
    backButton_->setTitle("Back");
    nextButton_ = new CustomButton(this);
    nextButton_->setObjectName("nextButton");
    for (CustomButton* b : {backButton_, nextButton_}) {
        b->setFixedSize(120, 36);
        b->setCornerRadius(8);
    }
    backButton_->setBorderWidth(1);
    backButton_->setTintColor(QColor(97, 174, 248));
    buttons->addWidget(backButton_);
    buttons->addStretch();
    buttons->addWidget(nextButton_);
    left->addLayout(buttons);
    columns->addLayout(left);
    connect(backButton_, &QAbstractButton::clicked, this, [this] { back(); });
    connect(nextButton_, &QAbstractButton::clicked, this, [this] { next(); });

    stage_ = new QWidget(this);
    auto* stage = new QVBoxLayout(stage_);
    stage->setContentsMargins(0, 0, 0, 0);
    platform::makeSharedOpenGLContext();
    webView_ = new QWebEngineView(stage_);
    webView_->setObjectName("webView");
    webView_->setPage(new QWebEnginePage(introProfile(), webView_));
    webView_->page()->setBackgroundColor(Qt::transparent);
    auto* settings = webView_->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    auto* channel = new QWebChannel(webView_->page());
    channel->registerObject("intro", new IntroBridge(this));
    webView_->page()->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    QWebEngineScript bridge;
    bridge.setName("pilvar-intro-bridge");
    bridge.setSourceCode(bridgeSource());
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::ApplicationWorld);
    bridge.setRunsOnSubFrames(false);
    webView_->page()->scripts().insert(bridge);
    // A page whose process ended (the memory killer, a crash) reports
    // nothing more, not even its own failure: the user gets Try Again.
    connect(webView_->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                const QString cause = status == QWebEnginePage::KilledTerminationStatus ? "was killed"
                                      : status == QWebEnginePage::CrashedTerminationStatus
                                          ? "crashed"
                                          : "ended with status " + QString::number(exitCode);
                qWarning("Intro: the video page's process %s", qPrintable(cause));
                showFailure(Failure::pageEnded);
            });
    stage->addWidget(webView_);
    failView_ = new QWidget(stage_);
    failView_->setObjectName("failView");
    auto* fail = new QVBoxLayout(failView_);
    fail->addStretch();
    failText_ = new QLabel(failView_);
    failText_->setObjectName("failText");
    failText_->setAlignment(Qt::AlignCenter);
    failText_->setWordWrap(true);
    failText_->setStyleSheet("color: white; font-size: 15px;");
    fail->addWidget(failText_);
    auto* tryAgain = new CustomButton(failView_);
    tryAgainButton_ = tryAgain;
    tryAgain->setObjectName("tryAgainButton");
    tryAgain->setTitle("Try Again");
    tryAgain->setFixedSize(141, 40);
    tryAgain->setCornerRadius(20);
    tryAgain->setBackgroundColor(QColor(64, 176, 255));
    tryAgain->setTintColor(Qt::white);
    fail->addWidget(tryAgain, 0, Qt::AlignHCenter);
    fail->addStretch();
    connect(tryAgain, &QAbstractButton::clicked, this, [this] { loadPlayer(); });
    failView_->hide();
    stage->addWidget(failView_);
    columns->addWidget(stage_, 1);

    showStartView();
    if (const auto description = readIntroDescription(services_.descriptionPath)) {
        videoId_ = description->videoId;
        duration_ = description->duration;
        chapters_ = description->chapters;
    }
    for (const auto& chapter : chapters_) {
        auto* item = new QListWidgetItem(tableView_);
        item->setSizeHint(QSize(tableView_->width(), rowHeight));
        tableView_->setItemWidget(item, new IntroChapterCell(chapter));
    }
    connect(tableView_, &QListWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
}

// The list's teardown changes its selection and the page's answers its
// pending seeks: all while this class is still whole.
IntroController::~IntroController() {
    tableView_->disconnect(this);
    tableView_->viewport()->removeEventFilter(this);
    webView_->page()->disconnect(this);
    // Its page answers the seeks still pending as it goes.
    delete webView_;
}

void IntroController::showStartView() {
    auto* start = new QWidget(this);
    start->setObjectName("introStartView");
    start->setAutoFillBackground(true);
    start->setPalette(palette());
    auto* column = new QVBoxLayout(start);
    column->setSpacing(24);
    column->addStretch();
    const auto text = [&](const QString& content, const QString& style) {
        auto* label = new QLabel(content, start);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(style);
        column->addWidget(label);
        return label;
    };
    text("Master Pilvar with our Tutorial", "color: white; font-size: 22px; font-weight: 700;");
    text("Watch our CEO walk through the most important components of\nPilvar - or watch it later.",
         "color: white; font-size: 16px; font-weight: 600;");
    auto* image = new QLabel(start);
    image->setObjectName("introStartImage");
    image->setAlignment(Qt::AlignCenter);
    image->setPixmap(introStartPicture());
    image->setContentsMargins(0, 16, 0, 0);
    column->addWidget(image);
    text("Here's how to reopen the tutorial at a later point.", "color: white; font-size: 13px;");
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 48, 40, 40);
    row->setSpacing(24);
    row->addStretch();
    auto* skip = new CustomButton(start);
    skip->setObjectName("skipButton");
    skip->setTitle("Skip for Now");
    skip->setBackgroundColor(QColor(0, 0, 0, 1));
    skip->setTintColor(Qt::white);
    auto* begin = new CustomButton(start);
    begin->setObjectName("startButton");
    begin->setTitle("Start Watching");
    begin->setBackgroundColor(QColor(64, 176, 255));
    begin->setTintColor(Qt::white);
    begin->setCornerRadius(20);
    for (CustomButton* b : {skip, begin}) {
        b->setFixedSize(141, 40);
        b->setFontSize(14);
        row->addWidget(b);
    }
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    connect(skip, &QAbstractButton::clicked, this, [this] { close(); });
    connect(begin, &QAbstractButton::clicked, this, [this] {
        removeStartView();
        loadPlayer();
    });
    startView_ = start;
    stage_->hide();
    static_cast<QHBoxLayout*>(layout())->addWidget(start, 1);
    backButton_->hide();
    nextButton_->hide();
}

void IntroController::removeStartView() {
    if (startView_) delete startView_.data();
    stage_->show();
    backButton_->show();
    nextButton_->show();
    updateButtons();
}

QString IntroController::playerPage(const QString& videoId, const QUrl& embedAddress, const QUrl& playerAPI) {
    QUrl source = embedAddress.resolved(QUrl(QUrl::toPercentEncoding(videoId)));
    source.setQuery("enablejsapi=1&controls=1&modestbranding=1&rel=0&showinfo=0");
    const QString html = QStringLiteral(R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
* { margin: 0; padding: 0; }
html, body, iframe { width: 100%; height: 100%; overflow: hidden; }
</style></head><body>
<iframe id="player" src="%1" frameborder="0" allow="autoplay; encrypted-media" allowfullscreen></iframe>
<script>
function post(name, body) {
  document.dispatchEvent(new CustomEvent('pilvar-intro', {detail: JSON.stringify({name: name, body: body})}));
}
var failTimer = setTimeout(function () { post(%2, {}); }, %4);
var tag = document.createElement('script');
tag.src = %5;
var first = document.getElementsByTagName('script')[0];
first.parentNode.insertBefore(tag, first);
var player, progressTimer = null;
function onYouTubeIframeAPIReady() {
  player = new YT.Player('player', {events: {onReady: onPlayerReady, onStateChange: onPlayerStateChange}});
}
function onPlayerReady(event) { clearTimeout(failTimer); player.playVideo(); }
function onPlayerStateChange(event) {
  clearInterval(progressTimer);
  if (event.data == YT.PlayerState.PLAYING) {
    progressTimer = setInterval(function () {
      post(%3, {offset: player.getCurrentTime(), duration: player.getDuration()});
    }, 100);
  }
}
function seekTo(offset) { clearInterval(progressTimer); player.seekTo(offset, true); player.playVideo(); }
</script></body></html>)HTML");
    return html.arg(source.toString(QUrl::FullyEncoded).toHtmlEscaped(), jsString(onFailMessage),
                    jsString(onOffsetChangedMessage), QString::number(failTimeoutMs),
                    jsString(playerAPI.toString(QUrl::FullyEncoded)));
}

void IntroController::loadPlayer() {
    // Nothing to play: the page would only time out as if offline.
    if (videoId_.isEmpty()) {
        showFailure(Failure::noVideo);
        return;
    }
    failView_->hide();
    webView_->show();
    webView_->setHtml(playerPage(videoId_, services_.embedAddress, services_.playerAPIAddress));
}

void IntroController::seek(int offset) {
    if (failView_->isVisible()) {
        loadPlayer();
        return;
    }
    ignoreUpdates_ = true;
    webView_->page()->runJavaScript("seekTo(" + QString::number(offset) + ");", QWebEngineScript::MainWorld,
                                    [self = QPointer<IntroController>(this)](const QVariant&) {
                                        if (self) self->ignoreUpdates_ = false;
                                    });
}

bool IntroController::eventFilter(QObject* watched, QEvent* event) {
    // A click on a row: progress messages cannot move the selection under it.
    if (watched == tableView_->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        if (startView_) return true;
        ignoreUpdates_ = true;
    }
    return QWidget::eventFilter(watched, event);
}

void IntroController::selectionChanged() {
    if (startView_) return;
    ignoreUpdates_ = false;
    const int row = tableView_->currentRow();
    const auto selectedItems = tableView_->selectedItems();
    for (int i = 0; i < tableView_->count(); ++i)
        if (auto* cell = static_cast<IntroChapterCell*>(tableView_->itemWidget(tableView_->item(i))))
            cell->setSelected(selectedItems.contains(tableView_->item(i)));
    updateButtons();
    if (selectedItems.isEmpty() || disableSeek_ || row < 0 || row >= int(chapters_.size())) return;
    services_.track("T-Step" + std::to_string(chapters_[std::size_t(row)].number));
    seek(chapters_[std::size_t(row)].offset);
}

void IntroController::updateButtons() {
    const int row = tableView_->selectedItems().isEmpty() ? -1 : tableView_->currentRow();
    const int count = int(chapters_.size());
    backButton_->setVisible(!startView_ && row != 0);
    if (count > 0 && row == count - 1) {
        nextButton_->setTitle("Close");
        nextButton_->setBorderWidth(0);
        nextButton_->setTintColor(Qt::darkGray);
        nextButton_->setHighlightTintColor(Qt::white);
    } else {
        nextButton_->setTitle("Next");
        nextButton_->setBorderWidth(1);
        nextButton_->setTintColor(QColor(97, 174, 248));
        nextButton_->setHighlightTintColor(QColor(81, 131, 248));
    }
    nextButton_->refreshAppearance();
}

void IntroController::back() {
    if (chapters_.empty()) return;
    const int row = tableView_->selectedItems().isEmpty() ? 0 : std::max(tableView_->currentRow() - 1, 0);
    tableView_->setCurrentRow(row);
}

void IntroController::next() {
    const int count = int(chapters_.size());
    const bool none = tableView_->selectedItems().isEmpty();
    if ((count == 0 && none) || (!none && tableView_->currentRow() == count - 1)) {
        close();
        return;
    }
    if (count == 0) return;
    tableView_->setCurrentRow(none ? 0 : std::min(tableView_->currentRow() + 1, count - 1));
}

void IntroController::receive(const QString& name, const QVariant& body) {
    if (name == onFailMessage) {
        showFailure(Failure::notLoaded);
        return;
    }
    failView_->hide();
    webView_->show();
    if (ignoreUpdates_ || name != onOffsetChangedMessage) return;
    if (body.typeId() != QMetaType::QVariantMap) return;
    const QVariantMap map = body.toMap();
    const auto number = [](const QVariant& v) {
        const int type = v.typeId();
        return type == QMetaType::Double || type == QMetaType::Int || type == QMetaType::LongLong ||
               type == QMetaType::UInt || type == QMetaType::ULongLong;
    };
    if (!number(map.value("offset")) || !number(map.value("duration"))) return;
    const double offset = map.value("offset").toDouble();
    const auto index = chapterAt(chapters_, offset);
    if (!index) return;
    const int row = int(*index);
    if (tableView_->selectedItems().isEmpty() || tableView_->currentRow() != row) {
        disableSeek_ = true;
        tableView_->setCurrentRow(row);
        disableSeek_ = false;
    }
    const auto& chapter = chapters_[*index];
    if (chapter.duration == 0) return;
    if (auto* cell = static_cast<IntroChapterCell*>(tableView_->itemWidget(tableView_->item(row))))
        cell->setProgressValue((offset - chapter.offset) / chapter.duration);
}

void IntroController::showFailure(Failure failure) {
    switch (failure) {
        case Failure::noVideo:
            failText_->setText("No introduction video is set up for this copy of Pilvar.");
            break;
        case Failure::notLoaded:
            failText_->setText("The video could not be loaded. Check your connection.");
            break;
        case Failure::pageEnded:
            failText_->setText("The video's page stopped unexpectedly. Try again to reload it.");
            break;
    }
    tryAgainButton_->setVisible(failure != Failure::noVideo);
    failView_->show();
    webView_->hide();
}

void IntroController::closeEvent(QCloseEvent* event) {
    if (closed_) {
        event->accept();
        return;
    }
    closed_ = true;
    // The page's handlers go with the window.
    if (auto* channel = webView_->page()->webChannel()) channel->deregisterObject(findChild<IntroBridge*>());
    if (introWindow() == this) introWindow() = nullptr;
    endIntroHold(services_, showHintOnClose_);
    event->accept();
}

}  // namespace tavrinox

#include "IntroController.moc"
