#include "overview/DailyOverview.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <initializer_list>

#include "frames/SharedFrameReader.h"
#include "menubar/MetaOverlay/OverlayViewController.h"
#include "overview/DailyOverviewTexts.h"
#include "overview/UnsplashClient.h"
#include "platform/x11/WindowDesktops.h"
#include "timeline/launcher/MnemixModeLauncher.h"
#include "ui/LayerViews.h"
#include "ui/OverviewLocationCell.h"
#include "ui/PlayOverviewButton.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

QDate localDay(mnemix::Date date) {
    const auto ms = static_cast<qint64>(date.timeIntervalSince1970() * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date();
}

void centre(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

QString fullDate(const QDate& day) {
    return QLocale().toString(day, QLocale::LongFormat);
}

QPushButton* button(const QString& title, QWidget* parent, const char* name) {
    auto* b = new QPushButton(title, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// A row of buttons at the right, or in the middle.
enum class RowPlace { right, centre };
QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons, RowPlace place) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* b : buttons) row->addWidget(b);
    if (place == RowPlace::centre) row->addStretch();
    return row;
}

const char* darkStyle =
    "QLabel { color: white; background: transparent; }"
    "QPushButton { color: white; background: rgba(255,255,255,36); border: 1px solid rgba(255,255,255,70);"
    " border-radius: 6px; padding: 6px 14px; }"
    "QPushButton:hover { background: rgba(255,255,255,64); }";

}  // namespace

// --- Popup ---

DailyOverviewPopupController::DailyOverviewPopupController(QWidget* parent) : QWidget(parent) {
    setObjectName("DailyOverviewPopupController");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    auto* title = new QLabel("Your day, replayed", this);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 2);
    title->setFont(bold);
    durationLabel_ = new QLabel(this);
    durationLabel_->setObjectName("durationLabel");
    layout->addWidget(title);
    layout->addWidget(durationLabel_);
    cancel_ = button("Cancel", this, "cancelButton");
    play_ = button("Play", this, "playButton");
    layout->addLayout(buttonRow({cancel_, play_}, RowPlace::right));
    connect(play_, &QPushButton::clicked, this, [this] {
        if (onPlay) onPlay();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onCancel) onCancel();
    });
}

DailyOverviewPopup::DailyOverviewPopup(DailyOverviewData data)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      overviewData_(std::move(data)) {
    setObjectName("DailyOverviewPopup");
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("#DailyOverviewPopup { background: rgb(36,36,44); border: 1px solid rgb(70,70,82);"
                          " border-radius: 8px; }") +
                  darkStyle);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    controller_ = new DailyOverviewPopupController(this);
    layout->addWidget(controller_);
    controller_->onPlay = [this] {
        if (startOverview) startOverview();
    };
    controller_->onCancel = [this] { close(); };
    drawOpaqueShapeWithoutCompositor(
        this, [](const QSize& size) { return roundedRectRegion(size, 8); }, QColor(36, 36, 44));
}

void DailyOverviewPopup::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous() && onClosed) std::exchange(onClosed, nullptr)();
}

// --- Window content ---

DailyOverviewController::DailyOverviewController(QWidget* parent) : QWidget(parent) {
    setObjectName("DailyOverviewController");
    setAttribute(Qt::WA_StyledBackground);
    // The plain background, also behind a photo that does not fill.
    setStyleSheet(QString("#DailyOverviewController { background: rgb(28,28,34); }") + darkStyle);
    background_ = new AspectFillImageView(this);
    background_->setObjectName("background");

    summaryContainer_ = new QWidget(this);
    summaryContainer_->setObjectName("summaryContainer");
    auto* summary = new QVBoxLayout(summaryContainer_);
    summary->setContentsMargins(48, 40, 48, 40);
    dayLabel_ = new QLabel(summaryContainer_);
    dayLabel_->setObjectName("dayLabel");
    QFont big = dayLabel_->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 2.4);
    dayLabel_->setFont(big);
    hoursLabel_ = new QLabel(summaryContainer_);
    hoursLabel_->setObjectName("hoursLabel");
    QFont medium = hoursLabel_->font();
    medium.setPointSizeF(medium.pointSizeF() * 1.6);
    hoursLabel_->setFont(medium);
    activityNote_ = new QLabel(QStringLiteral("at the keyboard and mouse"), summaryContainer_);
    activityNote_->setObjectName("activityNote");
    dayNote_ = new QLabel(summaryContainer_);
    dayNote_->setObjectName("dayNote");
    dayNote_->setWordWrap(true);
    for (QLabel* note : {activityNote_, dayNote_})
        note->setStyleSheet("QLabel { color: rgba(255,255,255,170); background: transparent; }");
    locationStack_ = new QWidget(summaryContainer_);
    locationStack_->setObjectName("locationStack");
    locationLayout_ = new QVBoxLayout(locationStack_);
    locationLayout_->setContentsMargins(0, 0, 0, 0);
    locationLayout_->setAlignment(Qt::AlignTop);
    summary->addWidget(dayLabel_);
    summary->addWidget(hoursLabel_);
    summary->addWidget(activityNote_);
    summary->addSpacing(12);
    summary->addWidget(dayNote_);
    summary->addWidget(locationStack_, 1);
    auto* navigation = new QHBoxLayout;
    previousButton_ = button(QString(), summaryContainer_, "previousButton");
    playButton_ = button("Play", summaryContainer_, "playButton");
    nextButton_ = button(QString(), summaryContainer_, "nextButton");
    navigation->addWidget(previousButton_);
    navigation->addStretch();
    navigation->addWidget(playButton_);
    navigation->addStretch();
    navigation->addWidget(nextButton_);
    summary->addLayout(navigation);
    // Play stays in the middle when a day button is hidden (Next on today,
    // Previous on the first recorded day).
    for (QPushButton* side : {previousButton_, nextButton_}) {
        QSizePolicy kept = side->sizePolicy();
        kept.setRetainSizeWhenHidden(true);
        side->setSizePolicy(kept);
    }

    finishContrainer_ = new QWidget(this);
    finishContrainer_->setObjectName("finishContrainer");
    auto* finish = new QVBoxLayout(finishContrainer_);
    finish->addStretch();
    auto* done = new QLabel("That was your day.", finishContrainer_);
    done->setFont(big);
    done->setAlignment(Qt::AlignCenter);
    finish->addWidget(done);
    replayButton_ = button("Back to the day", finishContrainer_, "replayButton");
    closeButton_ = button("Close", finishContrainer_, "closeButton");
    finish->addLayout(buttonRow({replayButton_, closeButton_}, RowPlace::centre));
    finish->addStretch();
    finishContrainer_->hide();

    photoCredit_ = new QLabel(this);
    photoCredit_->setObjectName("photoCredit");
    photoCredit_->setTextFormat(Qt::RichText);
    photoCredit_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    photoCredit_->setOpenExternalLinks(true);
    photoCredit_->setStyleSheet("QLabel { color: rgba(255,255,255,140); background: transparent; }");

    connect(replayButton_, &QPushButton::clicked, this, &DailyOverviewController::showSummary);
}

void DailyOverviewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    background_->setGeometry(rect());
    summaryContainer_->setGeometry(rect().adjusted(0, 0, 0, -24));
    finishContrainer_->setGeometry(rect().adjusted(0, 0, 0, -24));
    photoCredit_->setGeometry(6, height() - 6 - 16, width() - 12, 16);
    photoCredit_->raise();
}

QSize DailyOverviewController::sizeHint() const {
    return summaryContainer_->sizeHint().expandedTo(finishContrainer_->sizeHint()) + QSize(0, 24);
}

void DailyOverviewController::update() {
    if (!data) return;
    const QDate day = localDay(data->date);
    hoursLabel_->setText(dailyoverview::hoursText(data->totalMinutes));
    dayLabel_->setText(fullDate(day));
    // The neighbouring days offered are the nearest that hold frames: a day
    // with nothing recorded has nothing to show or play.
    const auto before = data->recordedDayBefore();
    const auto after = data->recordedDayAfter();
    previousButton_->setText(QString::fromUtf8("❮❮ ") +
                             fullDate(before ? localDay(*before) : day.addDays(-1)));
    previousButton_->setVisible(before.has_value());
    nextButton_->setText(fullDate(after ? localDay(*after) : day.addDays(1)) + "  " +
                         QString::fromUtf8("❯❯"));
    nextButton_->setVisible(after && dailyoverview::showsNext(data->date, now ? now() : mnemix::Date::now()));
    // Both day buttons equally wide: Play stands in the middle also in a
    // window no wider than its content.
    previousButton_->setMinimumWidth(0);
    nextButton_->setMinimumWidth(0);
    const int side = std::max(previousButton_->sizeHint().width(), nextButton_->sizeHint().width());
    previousButton_->setMinimumWidth(side);
    nextButton_->setMinimumWidth(side);
    while (auto* item = locationLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& place : data->locations) {
        auto* cell = new OverviewLocationCell(locationStack_);
        cell->showPlace(place);
        locationLayout_->addWidget(cell);
    }
    const QString note =
        data->dayFrames().empty() ? QStringLiteral("Nothing was recorded on this day: Play shows no frames.")
        : data->locations.empty()
            ? QStringLiteral(
                  "No places on this day: Pilvar notes places only where the desktop's location "
                  "service answers.")
            : QString();
    dayNote_->setText(note);
    dayNote_->setVisible(!note.isEmpty());
}

void DailyOverviewController::setPhotoCredit(const QString& html) {
    const QFont font = photoCredit_->font();
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() : 11;
    // Links take the line's muted white, not the palette's blue.
    QString muted = html;
    muted.replace("<a href=", "<a style=\"color: rgba(255,255,255,190)\" href=");
    photoCredit_->setText(QString("<span style=\"font-family: '%1'; font-size: %2px\">%3</span>")
                              .arg(font.family().toHtmlEscaped())
                              .arg(size)
                              .arg(muted));
}

void DailyOverviewController::showSummary() {
    summaryContainer_->show();
    finishContrainer_->hide();
}

void DailyOverviewController::showFinish() {
    summaryContainer_->hide();
    finishContrainer_->show();
}

DailyOverviewWindow::DailyOverviewWindow(DailyOverviewController* controller)
    : QWidget(nullptr, Qt::Window), controller_(controller) {
    setObjectName("DailyOverviewWindow");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    controller->setParent(this);
    layout->addWidget(controller);
    setWindowLevel(this, WindowLevel::floating);
}

void DailyOverviewWindow::setPhotoCredit(const std::optional<UnsplashUser>& user, const QUrl& webHost) {
    if (!user) return;
    const QString html = dailyoverview::creditHtml(*user, webHost);
    if (html.isEmpty()) return;
    photoCredit_ = user;
    controller_->setPhotoCredit(html);
}

bool DailyOverviewWindow::event(QEvent* event) {
    if (event->type() == QEvent::Show) {
        // Every desktop, asked again once the map has reached the window
        // manager (it drops the state when the window is withdrawn).
        const auto id = static_cast<std::uint32_t>(winId());
        platform::setOnAllDesktops(id);
        QTimer::singleShot(0, this, [id] { platform::setOnAllDesktops(id); });
    }
    // Movable by its background: presses that no control took.
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
    return QWidget::event(event);
}

void DailyOverviewWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted() && onClosed) std::exchange(onClosed, nullptr)();
}

// --- The overview ---

DailyOverview::DailyOverview(DailyOverviewServices services) : services_(std::move(services)) {}

DailyOverview::~DailyOverview() {
    if (popup_) {
        popup_->onClosed = nullptr;
        delete popup_.data();
    }
    delete window_.data();
}

MnemixModeLauncher& DailyOverview::launcher() const {
    return services_.launcher ? *services_.launcher : MnemixModeLauncher::shared();
}

mnemix::Date DailyOverview::now() const {
    return services_.now ? services_.now() : mnemix::Date::now();
}

void DailyOverview::showToday() {
    auto data = std::make_shared<DailyOverviewData>();
    makeDailyOverviewData(
        tavrinox::startOfDay(now()), [data](DailyOverviewData made) { *data = std::move(made); },
        services_.activityDatabase);
    mnemix::FrameReader* reader = services_.frameReader ? services_.frameReader() : &sharedFrameReader();
    reader->updateFromRecorder(false, false, [self = QPointer(this), reader = QPointer(reader), data] {
        if (!self || !reader) return;
        self->launcher().close();
        data->overallScore = DailyOverviewData::builtScore;
        data->frames = reader->currentResult().frames;
        self->showDailyOverviewPopup(std::move(*data));
    });
}

void DailyOverview::showDailyOverviewPopup(DailyOverviewData data) {
    if (popup_) return;
    OverlayViewController* overlay = services_.floatingButton ? services_.floatingButton() : nullptr;
    if (!overlay || !overlay->mnemixButton() || !overlay->playOverviewButton()) return;
    const std::size_t frames = data.dayFrames().size();
    auto* popup = new DailyOverviewPopup(std::move(data));
    popup->controller()->durationLabel()->setText(dailyoverview::durationText(frames));
    popup->startOverview = [this] { startOverview(); };
    popup->onClosed = [this] {
        popup_ = nullptr;
        restoreFloatingButton();
    };
    const QRect anchor = overlay->popoverAnchor();
    popup->adjustSize();
    popup->move(OverlayViewController::popoverOrigin(popup->size(), anchor));
    popup->show();
    overlay->mnemixButton()->hide();
    PlayOverviewButton* play = overlay->playOverviewButton();
    play->show();
    QObject::connect(play, &QPushButton::clicked, popup, [this] { startOverview(); });
    popup_ = popup;
    loadBackgroundPhoto(*popup->overviewData());
}

void DailyOverview::closePopup() {
    if (popup_) popup_->close();
}

void DailyOverview::restoreFloatingButton() {
    OverlayViewController* overlay = services_.floatingButton ? services_.floatingButton() : nullptr;
    if (!overlay) return;
    if (auto* play = overlay->playOverviewButton()) play->hide();
    if (auto* mnemix = overlay->mnemixButton()) {
        mnemix->show();
        mnemix->updateLook();
    }
}

void DailyOverview::loadBackgroundPhoto(const DailyOverviewData& data) {
    const auto client = services_.photoClient;
    if (!client) return;
    const QPointer<DailyOverviewPopup> popup = popup_;
    client->search(dailyoverview::photoQuery(data), [self = QPointer(this), popup,
                                                     client](std::vector<UnsplashPhoto> photos) {
        if (!self || photos.empty()) return;
        const std::size_t index = self->services_.pick
                                      ? self->services_.pick(photos.size())
                                      : QRandomGenerator::system()->bounded(quint64(photos.size()));
        const UnsplashPhoto& photo = photos[std::min(index, photos.size() - 1)];
        const auto regular = photo.urls.find(UnsplashPhoto::URLKind::regular);
        if (regular == photo.urls.end()) return;
        client->downloadImage(regular->second, [self, popup, user = photo.user](std::optional<QImage> image) {
            if (!self || !image) return;
            if (popup) {
                popup->backgroundImage = *image;
                popup->author = user;
            }
            self->photoArrived(*image, user);
        });
    });
}

QSize DailyOverview::photoWindowSize() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return dailyoverview::windowSize(screen ? screen->geometry().size() : QSize(1440, 900));
}

void DailyOverview::photoArrived(const QImage& image, const UnsplashUser& user) {
    if (!window_) return;
    if (!window_->controller()->background()->image()) {
        // The plain window grows to the photo's size.
        window_->resize(photoWindowSize());
        centre(window_);
    }
    window_->controller()->background()->setImage(image);
    window_->setPhotoCredit(user, services_.photoWebHost);
}

void DailyOverview::startOverview() {
    const QPointer<DailyOverviewPopup> popup = popup_;
    if (!popup) return;
    const auto image = popup->backgroundImage;
    const auto author = popup->author;
    const auto data = popup->overviewData();
    popup->close();
    if (!data) return;
    show(image, author, *data);
}

void DailyOverview::show(std::optional<QImage> image, std::optional<UnsplashUser> author,
                         DailyOverviewData data) {
    if (window_) {
        centre(window_);
        window_->setAttribute(Qt::WA_ShowWithoutActivating, true);
        window_->show();
        window_->raise();
        return;
    }
    auto* controller = new DailyOverviewController;
    controller->data = std::move(data);
    controller->now = [this] { return now(); };
    controller->update();
    auto* window = new DailyOverviewWindow(controller);
    QObject::connect(controller->playButton(), &QPushButton::clicked, window, [this] { play(); });
    QObject::connect(controller->closeButton(), &QPushButton::clicked, window, &QWidget::close);
    QObject::connect(controller->previousButton(), &QPushButton::clicked, window, [this] { moveDay(-1); });
    QObject::connect(controller->nextButton(), &QPushButton::clicked, window, [this] { moveDay(1); });
    // A photo fills a window the screen's size; the plain background
    // takes only what the summary needs (mostly empty dark space else).
    const bool photo = image.has_value();
    window->resize(photo ? photoWindowSize() : window->sizeHint());
    window->move(0, 0);
    centre(window);
    controller->background()->setImage(std::move(image));
    window->setPhotoCredit(author, services_.photoWebHost);
    window->onClosed = [this] { window_ = nullptr; };
    window_ = window;
    window->show();
    window->raise();
    window->activateWindow();
}

void DailyOverview::moveDay(int direction) {
    if (!window_ || !window_->controller()->data) return;
    const DailyOverviewData& shown = *window_->controller()->data;
    const auto recorded = direction < 0 ? shown.recordedDayBefore() : shown.recordedDayAfter();
    if (!recorded) return;
    const mnemix::Date start = *recorded;
    QPointer<DailyOverviewController> controller = window_->controller();
    QTimer::singleShot(0, controller, [controller, start, db = services_.activityDatabase] {
        makeDailyOverviewData(
            start,
            [controller, start](DailyOverviewData made) {
                if (!controller || !controller->data) return;
                made.date = start;
                made.frames = controller->data->frames;
                controller->data = std::move(made);
                controller->update();
            },
            db);
    });
}

void DailyOverview::play() {
    if (!window_ || !window_->controller()->data) return;
    const DailyOverviewData& data = *window_->controller()->data;
    const MnemixMode mode = MnemixMode::playback(data.dayFrames(), data.date);
    window_->hide();
    launcher().close();
    launcher().open(mode, [window = window_](const mnemix::Notification&) {
        if (!window) return;
        window->controller()->showFinish();
        window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        window->show();
        window->raise();
    });
}

}  // namespace tavrinox
