#include "tour/TourSteps.h"

#include <rlottie.h>

#include <QBitmap>
#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QVariantAnimation>

#include "platform/x11/WindowChangeWatcher.h"
#include "tour/CongratsAnimation.h"
#include "tour/StepHelpers.h"
#include "ui/Buttons.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

using namespace tourstep;

namespace {

using Anchor = StepTourViewController::Anchor;
constexpr int popupLevel = WindowLevel::statusBar;

// A hand drawn left and right, for the scrolling step.
QPixmap swipePicture() {
    QPixmap picture(120, 72);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 230), 4, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(QColor(255, 255, 255, 60));
    painter.drawRoundedRect(QRectF(40, 8, 40, 56), 18, 18);
    painter.drawLine(QPointF(8, 36), QPointF(28, 36));
    painter.drawLine(QPointF(8, 36), QPointF(16, 28));
    painter.drawLine(QPointF(8, 36), QPointF(16, 44));
    painter.drawLine(QPointF(92, 36), QPointF(112, 36));
    painter.drawLine(QPointF(112, 36), QPointF(104, 28));
    painter.drawLine(QPointF(112, 36), QPointF(104, 44));
    return picture;
}

}  // namespace

// --- HomeBaseStep ---

void HomeBaseStep::show(int step, int count) {
    TourStep::show(step, count);
    const auto combination = targets_.switchShortcut ? targets_.switchShortcut() : std::nullopt;
    setTexts(
        *this, "Pilvar Home Base",
        QStringLiteral("[%1] is the only shortcut you need to know.\n\nThis will always take you back to "
                       "the Pilvar home base.\n\nOr click the floating icon at the bottom right.")
            .arg(QString::fromStdString(shortcutName(combination))));
    auto* popup = makePopup(popupLevel, false, false);
    call(targets_.showTaskSwitcher, true);
    call(targets_.setActiveTask, 0);
    QWidget* panel = call(targets_.switcherPanel);
    if (!panel) return;
    orderBelow(popup, panel);
    // The text points at the floating icon too: it shows, and takes clicks,
    // above the backdrop.
    keepAboveBackdrop(call(targets_.floatingButtonWindow));
    popupWindow = popup;
    addBlurredScreenBackground(*popup->background(), true);
    // A window coming or going changes the client list; the picture follows
    // once the new window has drawn itself.
    auto* retake = new QTimer(scope());
    retake->setSingleShot(true);
    retake->setInterval(300);
    QObject::connect(retake, &QTimer::timeout, scope(), [this] { retakeBackdrop(); });
    auto* windows = new platform::WindowChangeWatcher(scope(), false);
    QObject::connect(windows, &platform::WindowChangeWatcher::changed, retake, [retake](unsigned changes) {
        if (changes & platform::WindowChangeWatcher::clientList) retake->start();
    });
    after(0.5, [this] {
        whenShown([this] { return call(targets_.switcherPanel); },
                  [this](QWidget& target) {
                      placePopover(at(&target, target.width() * 0.5, target.height()), true, true,
                                   Anchor::topCenter);
                      call(targets_.keepSwitcherHintsClear, popoverFrame(), false);
                  });
    });
}

void HomeBaseStep::retakeBackdrop() {
    if (!popupWindow) return;
    QWidget* background = popupWindow->background();
    for (QObject* child : background->children())
        if (dynamic_cast<BlurredBackgroundView*>(child) || child->objectName() == "blurredScreenPicture")
            delete child;
    addBlurredScreenBackground(*background, false);
}

void SwitcherStep::finish(bool) {
    call(targets_.closeTaskSwitcher);
    call(targets_.keepSwitcherHintsClear, std::nullopt, true);
    if (popupWindow) popupWindow->close();
}

void SwitcherStep::showAtSwitcher(double dx, bool taskHint) {
    auto* popup = makePopup(popupLevel, false, false);
    call(targets_.showTaskSwitcher, true);
    QWidget* panel = call(targets_.switcherPanel);
    if (!panel) return;
    placePopover(at(panel, panel->width() * 0.5 + dx, panel->height()), true, true, Anchor::topCenter);
    // The task's card is this step's own only where the step is about tasks.
    call(targets_.keepSwitcherHintsClear, popoverFrame(), taskHint);
    orderBelow(popup, panel);
    popupWindow = popup;
    addBlurredScreenBackground(*popup->background(), false);
}

// --- TaskSwitchingStep ---

void TaskSwitchingStep::show(int step, int count) {
    TourStep::show(step, count);
    setTexts(*this, "Task Switching",
             "Use [Tab] to switch between Pilvar core functions: Ask, Search and Viewer.");
    showAtSwitcher(-100, true);
}

bool TaskSwitchingStep::takeKey(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers held = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held || (key != Qt::Key_Tab && key != Qt::Key_Backtab)) return false;
    const bool back = key == Qt::Key_Backtab || modifiers.testFlag(Qt::ShiftModifier);
    // Ask, Search, Viewer and round again.
    task_ = back ? (task_ <= 1 ? 3 : task_ - 1) : (task_ % 3) + 1;
    call(targets_.setActiveTask, task_);
    return true;
}

// --- TogglePauseStep ---

void TogglePauseStep::show(int step, int count) {
    TourStep::show(step, count);
    setTexts(
        *this, "Pause",
        "Pilvar gives you control to turn on and off capture or record.\n\nNext, let's check out the core "
        "functions of Pilvar.");
    showAtSwitcher(240, false);
}

// --- AskStep ---

void AskStep::show(int step, int count) {
    TourStep::show(step, count);
    setTexts(*this, "ASK", "Ask gives you superpowers to query anything that you've captured on Pilvar.");
    call(targets_.showTaskSwitcher, true);
    call(targets_.setActiveTask, 1);
    auto* popup = makePopup(popupLevel, true, false);
    orderBelow(popup, call(targets_.switcherPanel));
    popupWindow = popup;
    after(0.5, [this] {
        QWidget* panel = call(targets_.switcherPanel);
        // Showing the switcher put the chat away: it comes back below it.
        call(targets_.openAIChat, false);
        QWidget* chat = call(targets_.chatWindow);
        if (chat) {
            setLevelForStep(chat, popupLevel);
            orderBelow(chat, panel);
        }
        fadeAwaySwitcher(0.5, [this] {
            whenShown([this] { return call(targets_.chatWindow); },
                      [this](QWidget& chat) {
                          orderBelow(popupWindow, &chat);
                          placePopover(at(&chat, chat.width(), chat.height() * 0.5), false, true,
                                       Anchor::leftTop);
                      });
        });
    });
}

void AskStep::finish(bool) {
    // Ended before its fade: the switcher goes too.
    call(targets_.closeTaskSwitcher);
    if (QWidget* chat = call(targets_.chatWindow)) chat->close();
    if (popupWindow) popupWindow->close();
}

// --- AskResponseStep ---

void AskResponseStep::show(int step, int count) {
    TourStep::show(step, count);
    setTexts(
        *this, "Ask - Response",
        "Responses will vary depending on the query you ask.\n\nClick frames or evidence to go directly to "
        "the source in the timeline.\n\nReturn in Ask's field sends the question: click Next to go on.");
    call(targets_.openAIChat, false);
    auto* popup = makePopup(popupLevel, true, false);
    orderBelow(popup, call(targets_.switcherPanel));
    popupWindow = popup;
    whenShown([this] { return call(targets_.chatWindow); },
              [this](QWidget& chat) {
                  setLevelForStep(&chat, popupLevel);
                  orderBelow(popupWindow, &chat);
                  placePopover(at(&chat, chat.width(), chat.height() * 0.5), false, true, Anchor::leftTop);
                  after(0.5, [this] {
                      call(targets_.openAIChat, true);
                      // Typed, not sent: the user sends it.
                      call(targets_.typeIntoChat, exampleQuestion);
                      raiseOwnPopover();
                  });
              });
}

namespace {

// The user sends the typed question with Return, as any other.
bool chatHolds(const TourTargets& targets, const QWidget* window) {
    return window && targets.chatWindow && targets.chatWindow() == window;
}

}  // namespace

bool AskResponseStep::leavesReturnTo(const QWidget* window) const {
    return chatHolds(targets_, window);
}

bool StartMagicStep::leavesReturnTo(const QWidget* window) const {
    return chatHolds(targets_, window);
}

void AskResponseStep::finish(bool) {
    // The example the user did not send goes; anything typed stays.
    call(targets_.takeBackFromChat, exampleQuestion);
    if (QWidget* chat = call(targets_.chatWindow)) chat->close();
    if (popupWindow) popupWindow->close();
}

// --- SearchTaskStep ---

void SearchTaskStep::show(int step, int count) {
    TourStep::show(step, count);
    setTexts(*this, "SEARCH",
             "Search for exact keywords in frames or transcriptions, then pull up those moments.\n\nSort by "
             "time, relevance or application.");
    call(targets_.showTaskSwitcher, true);
    call(targets_.setActiveTask, 1);
    auto* popup = makePopup(popupLevel, true, false);
    orderBelow(popup, call(targets_.switcherPanel));
    popupWindow = popup;
    after(0.5, [this] {
        call(targets_.showSearchWindow, false, true);
        call(targets_.setActiveTask, 2);
        QWidget* panel = call(targets_.switcherPanel);
        QWidget* search = call(targets_.searchPanel);
        if (search) {
            setLevelForStep(search, popupLevel);
            orderBelow(search, panel);
        }
        fadeAwaySwitcher(0.5, [this] {
            call(targets_.runSearch, exampleSearch);
            whenShown([this] { return call(targets_.searchPanel); },
                      [this](QWidget& search) {
                          orderBelow(popupWindow, &search);
                          placePopover(at(&search, search.width(), search.height() * 0.5), false, true,
                                       Anchor::leftTop);
                      });
        });
    });
}

void SearchTaskStep::finish(bool) {
    call(targets_.closeTaskSwitcher);
    if (QWidget* search = call(targets_.searchPanel)) search->hide();
    if (popupWindow) popupWindow->close();
}

// --- ViewerStep ---

QRect ViewerStep::timelineFrame(const QRect& screen) {
    // Measured from the bottom: 400 free below it and 40 above.
    return QRect(screen.x() + 20, screen.y() + 40, screen.width() - 40, screen.height() - 440);
}

void ViewerStep::show(int step, int count) {
    TourStep::show(step, count);
    setTexts(
        *this, "VIEWER",
        "View your history, browse through your timeline, mnemix or fast forward through your days, pick up "
        "where you left off, never forget a moment.\n\nNow, let's go into the fullscreen mode.");
    call(targets_.showTaskSwitcher, true);
    call(targets_.setActiveTask, 2);
    if (!call(targets_.timelineWindow)) return;
    auto* popup = makePopup(popupLevel, true, false);
    orderBelow(popup, call(targets_.switcherPanel));
    popupWindow = popup;
    after(0.5, [this] {
        call(targets_.launchTimeline, true);
        QWidget* panel = call(targets_.switcherPanel);
        QWidget* timeline = call(targets_.timelineWindow);
        if (timeline) {
            setLevelForStep(timeline, popupLevel);
            QScreen* screen = panel && panel->screen() ? panel->screen() : QGuiApplication::primaryScreen();
            if (screen) timeline->setGeometry(timelineFrame(screen->geometry()));
            orderBelow(timeline, panel);
        }
        call(targets_.setActiveTask, 3);
        fadeAwaySwitcher(0.5, [this] {
            whenShown([this] { return call(targets_.timelineWindow); },
                      [this](QWidget& timeline) {
                          orderBelow(popupWindow, &timeline);
                          placePopover(at(&timeline, timeline.width() * 0.5, timeline.height()), true, true,
                                       Anchor::topCenter);
                      });
        });
    });
}

void ViewerStep::finish(bool skipped) {
    call(targets_.closeTaskSwitcher);
    if (skipped) call(targets_.quitTimeline);
    if (popupWindow) popupWindow->close();
}

// --- ViewerTimelineStep ---

void ViewerTimelineStep::show(int step, int count) {
    TourStep::show(step, count);
    setTexts(*this, "Viewer – Timeline",
             "Scroll or click along the timeline to find exact moments, change dates or pick ranges.\n\nFind "
             "transcriptions of meetings, tags or saved events.");
    if (shown(call(targets_.timelineWindow))) {
        call(targets_.toggleFullscreen);
    } else {
        call(targets_.setOpenInWindow, false);
        call(targets_.launchTimeline, false);
    }
    after(1.0, [this] { placeHint(); });
}

void ViewerTimelineStep::placeHint() {
    QWidget* view = call(targets_.timelineView);
    QWidget* slider = view ? view->findChild<QWidget*>("slider") : nullptr;
    if (!shown(call(targets_.timelineWindow)) || !slider) return;
    dim(view, {childHolding(view, slider)}, true);
    const QPoint point = at(slider, slider->width() * 0.5 + 200, 12);
    placePopover(point, true, false, Anchor::bottomCenter);
    // The date above the strip stays in sight: the callout moves right of it.
    QWidget* date = view->findChild<QWidget*>("rangeLabel");
    if (!date || !date->isVisible()) return;
    const QRect dateFrame(date->mapToGlobal(QPoint(0, 0)), date->size());
    const QRect frame = popoverFrame();
    if (frame.intersects(dateFrame))
        placePopover(point + QPoint(dateFrame.right() + 12 - frame.left(), 0), true, false,
                     Anchor::bottomCenter);
}

void ViewerTimelineStep::finish(bool) {
    removePopover();
    undim();
}

// --- ViewerScrollingStep ---

void ViewerScrollingStep::show(int step, int count) {
    TourStep::show(step, count);
    setTexts(*this, "Multitouch Scrolling",
             QStringLiteral("Use two finger scrolling to move in time. Keep %1 pressed for extra speed!")
                 .arg(QString::fromStdString(commandKeyName())));
    QWidget* view = call(targets_.timelineView);
    QWidget* slider = view ? view->findChild<QWidget*>("slider") : nullptr;
    if (!shown(call(targets_.timelineWindow)) || !slider) return;
    dim(view, {childHolding(view, slider)}, false);
    placePopover(at(slider, slider->width() * 0.5, 12), true, false, Anchor::bottomCenter);
    startSwipe(view);
}

void ViewerScrollingStep::startSwipe(QWidget* view) {
    swipeImage_ = new QLabel(view);
    swipeImage_->setObjectName("T52TourSwipe");
    swipeImage_->setPixmap(swipePicture());
    swipeImage_->resize(swipeImage_->pixmap().size());
    swipeImage_->move(view->width() / 2 - swipeImage_->width() / 2,
                      view->height() / 2 - 120 - swipeImage_->height() / 2);
    swipeImage_->setAttribute(Qt::WA_TransparentForMouseEvents);
    swipeImage_->show();
    swipeImage_->raise();
    animateSwipe(true);
}

void ViewerScrollingStep::animateSwipe(bool right) {
    if (!swipeImage_) return;
    movesRight_ = right;
    const QPoint rest = swipeImage_->property("restPos").isValid()
                            ? swipeImage_->property("restPos").toPoint()
                            : swipeImage_->pos();
    swipeImage_->setProperty("restPos", rest);
    // Out and back, reversing by itself.
    auto* swing = new QSequentialAnimationGroup(scope());
    for (const auto& [from, to] :
         {std::pair(rest, rest + QPoint(int(right ? swingDistance : -swingDistance), 0)),
          std::pair(rest + QPoint(int(right ? swingDistance : -swingDistance), 0), rest)}) {
        auto* move = new QPropertyAnimation(swipeImage_, "pos", swing);
        move->setDuration(int(swingDuration * 1000));
        move->setEasingCurve(QEasingCurve::InOutQuad);
        move->setStartValue(from);
        move->setEndValue(to);
        swing->addAnimation(move);
    }
    QObject::connect(swing, &QAbstractAnimation::finished, scope(), [this, right] {
        if (right)
            animateSwipe(false);
        else
            after(restDuration, [this] { animateSwipe(true); });
    });
    swing->start(QAbstractAnimation::DeleteWhenStopped);
}

void ViewerScrollingStep::finish(bool) {
    removePopover();
    if (swipeImage_) delete swipeImage_.data();
    undim();
}

// --- ViewerCloseStep ---

void ViewerCloseStep::show(int step, int count) {
    TourStep::show(step, count);
    setTexts(*this, "Close", "Click X or [Esc] to exit Viewer.");
    QWidget* view = call(targets_.timelineView);
    QWidget* close = view ? view->findChild<QWidget*>("closeButton") : nullptr;
    if (!shown(call(targets_.timelineWindow)) || !close) return;
    dim(view, {childHolding(view, close)}, false);
    placePopover(at(close, close->width() - 12, close->height() * 1.5), false, true, Anchor::leftTop);
}

void ViewerCloseStep::finish(bool skipped) {
    removePopover();
    if (!skipped) {
        if (shown(call(targets_.timelineWindow)))
            call(targets_.quitTimeline);
        else
            call(targets_.launchTimeline, call(targets_.openInWindow));
    }
    undim();
}

// --- StartMagicStep ---

namespace {

// Plays the "congrats" animation once in the middle of its panel, then
// closes the panel; a panel whose animation does not load closes at once.
class CelebrationView : public QWidget {
public:
    static constexpr int side = 600;

    explicit CelebrationView(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        animation_ = rlottie::Animation::loadFromData(congratsAnimationJson(), "congrats", "", false);
        frame_ = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    }

    void play() {
        if (!animation_ || animation_->totalFrame() == 0) {
            window()->close();
            return;
        }
        auto* play = new QVariantAnimation(this);
        play->setDuration(int(animation_->duration() * 1000));
        play->setStartValue(0);
        play->setEndValue(int(animation_->totalFrame()) - 1);
        connect(play, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { render(v.toInt()); });
        connect(play, &QVariantAnimation::finished, this, [this] { window()->close(); });
        render(0);
        play->start(QAbstractAnimation::DeleteWhenStopped);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(origin(), frame_);
    }

private:
    QPoint origin() const { return QPoint((width() - side) / 2, (height() - side) / 2); }

    void render(int frame) {
        frame_.fill(Qt::transparent);
        rlottie::Surface surface(reinterpret_cast<std::uint32_t*>(frame_.bits()), side, side,
                                 std::size_t(frame_.bytesPerLine()));
        animation_->renderSync(std::size_t(frame), surface);
        // Shaped to what is drawn: without a compositor the clear rest of
        // the panel would show black.
        const QRegion drawn(QBitmap::fromImage(frame_.createAlphaMask()));
        window()->setMask(drawn.isEmpty() ? QRegion(0, 0, 1, 1)
                                          : drawn.translated(mapTo(window(), origin())));
        update();
    }

    std::unique_ptr<rlottie::Animation> animation_;
    QImage frame_;
};

}  // namespace

void StartMagicStep::show(int step, int count) {
    TourStep::show(step, count);
    setTexts(
        *this, "Start Pilvar Magic ✨",
        "The more you capture with Pilvar, the more powerful it becomes.\n\nGive it a try........\n\nAsk \"" +
            exampleQuestion + "\"");
    stepController()->actionBtn->setText("Start");
    call(targets_.showTaskSwitcher, true);
    call(targets_.setActiveTask, 3);
    auto* popup = makePopup(popupLevel, true, false);
    orderBelow(popup, call(targets_.switcherPanel));
    popupWindow = popup;
    after(0.5, [this] {
        call(targets_.openAIChat, true);
        call(targets_.setActiveTask, 1);
        if (popupWindow && popupWindow->screen()) {
            auto* panel = makePopup(1000, false, false, StepPopup::Kind::celebration);
            auto* confetti = new CelebrationView(panel->background());
            panel->setMask(QRegion(0, 0, 1, 1));
            confetti->setGeometry(panel->rect());
            confetti->show();
            confetti->play();
        }
        after(0, [this] {
            QWidget* panel = call(targets_.switcherPanel);
            if (QWidget* chat = call(targets_.chatWindow)) {
                setLevelForStep(chat, popupLevel);
                orderBelow(chat, panel);
            }
            fadeAwaySwitcher(fadeDuration, [this] {
                whenShown([this] { return call(targets_.chatWindow); },
                          [this](QWidget& chat) {
                              call(targets_.typeIntoChat, exampleQuestion);
                              orderBelow(popupWindow, &chat);
                              placePopover(at(&chat, chat.width(), chat.height() * 0.5), false, true,
                                           Anchor::leftTop);
                          });
            });
            after(finishDelay, [this] {
                QWidget* callout = stepController() ? stepController()->window() : nullptr;
                fadeOut(callout, 0.5, [this] {
                    if (stepController()) stepControllerDidTapNext(*stepController());
                });
            });
        });
    });
}

void StartMagicStep::finish(bool) {
    call(targets_.closeTaskSwitcher);
    if (popupWindow) popupWindow->close();
}

// --- closing card ---

namespace {

const QColor cardText = QColor::fromRgbF(0.945f, 0.945f, 0.945f);
const QColor replayBlue = QColor::fromRgbF(0.251f, 0.69f, 1.0f);

// A check in a ring among a few sparks: the card's "all set" picture.
QPixmap allSetPicture() {
    QPixmap picture(180, 100);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ring(QPointF(50, 0), QPointF(130, 100));
    ring.setColorAt(0, QColor::fromRgbF(0.251f, 0.82f, 1.0f));
    ring.setColorAt(1, QColor::fromRgbF(0.486f, 0.969f, 0.62f));
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(QPointF(90, 50), 44, 44);
    p.setBrush(QColor::fromRgbF(0.2f, 0.2f, 0.2471f));
    p.drawEllipse(QPointF(90, 50), 36, 36);
    p.setPen(QPen(ring, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(72, 51), QPointF(85, 64), QPointF(109, 38)}));
    const std::pair<QPointF, QColor> sparks[] = {{{22, 30}, QColor(255, 204, 0)},
                                                 {{38, 78}, QColor(255, 105, 105)},
                                                 {{150, 22}, QColor(255, 105, 105)},
                                                 {{160, 72}, QColor(255, 204, 0)},
                                                 {{140, 92}, replayBlue},
                                                 {{30, 10}, replayBlue}};
    for (const auto& [at, colour] : sparks) {
        p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at - QPointF(5, 0), at + QPointF(5, 0));
        p.drawLine(at - QPointF(0, 5), at + QPointF(0, 5));
    }
    return picture;
}

// Two arrows round a circle: "replay".
QIcon repeatIcon(const QColor& colour) {
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(6, 6, 20, 20), 30 * 16, 300 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({QPointF(20, 2), QPointF(28, 9), QPointF(19, 13)}));
    return QIcon(picture);
}

QLabel* cardLabel(const QString& text, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(20);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(!bold);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, cardText);
    label->setPalette(palette);
    return label;
}

}  // namespace

AllSetStepView::AllSetStepView(QWidget* parent) : QWidget(parent) {
    setObjectName("AllSetStepView");
    resize(cardSize);
    allSetImage = new QLabel(this);
    allSetImage->setObjectName("allSetImage");
    allSetImage->setPixmap(allSetPicture());
    titleLbl = cardLabel(QString::fromUtf8("You\u2019re all set!"), true, this);
    titleLbl->setObjectName("titleLbl");
    descriptionLbl = cardLabel("We hope you have a lot of fun \nexploring the world of Pilvar!", false, this);
    descriptionLbl->setObjectName("descriptionLbl");
    auto* close = new RoundedButton(this);
    close->setObjectName("closeButton");
    close->setBgColor(replayBlue);
    close->setText("Close");
    QFont closeFont = close->font();
    closeFont.setPixelSize(16);
    closeFont.setWeight(QFont::Medium);
    close->setFont(closeFont);
    QPalette closeText = close->palette();
    closeText.setColor(QPalette::ButtonText, Qt::white);
    close->setPalette(closeText);
    closeButton = close;
    auto* replay = new CleanClickableButton(this);
    replay->setObjectName("replyBtn");
    QColor dim = replayBlue;
    dim.setAlphaF(0.8049f);
    replay->setTextColor(dim);
    replay->setHoveredTextColor(replayBlue);
    replay->setImage(repeatIcon(replayBlue));
    replay->setIconSize(QSize(16, 16));
    replay->setTitle("Replay Tour");
    replay->awakeFromNib();
    replyBtn = replay;
    auto* exit = new RoundedButton(this);
    exit->setObjectName("exitButton");
    exit->setBgColor(QColor::fromRgbF(1.0f, 0.4118f, 0.4118f));
    exitButton = exit;
    for (QAbstractButton* button : {closeButton, exitButton, replyBtn})
        button->setCursor(Qt::PointingHandCursor);
    connect(closeButton, &QAbstractButton::clicked, this, [this] { closeAction(); });
    connect(exitButton, &QAbstractButton::clicked, this, [this] { closeAction(); });
    connect(replyBtn, &QAbstractButton::clicked, this, [this] { replyAction(); });

    const int cx = cardSize.width() / 2;
    allSetImage->setGeometry(cx - 90, 108, 180, 100);
    titleLbl->setGeometry(cx - 100, allSetImage->geometry().bottom() + 1 + 20, 200, 26);
    descriptionLbl->setGeometry(cx - 180, titleLbl->geometry().bottom() + 1 + 32, 360, 100);
    closeButton->setGeometry(cx - 74, descriptionLbl->geometry().bottom() + 1 + 40, 148, 42);
    replyBtn->setGeometry(cx - 60, closeButton->geometry().bottom() + 1 + 16, 120, 24);
    exitButton->setGeometry(12, 12, 12, 12);
}

void AllSetStepView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.2f, 0.2f, 0.2471f));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

void AllSetStepView::closeAction() {
    if (delegate && delegate->stepController())
        delegate->stepControllerDidTapNext(*delegate->stepController());
}

void AllSetStepView::replyAction() {
    if (delegate && delegate->stepController())
        delegate->stepControllerDidRequestRestart(*delegate->stepController());
}

void CheersStep::show(int step, int count) {
    TourStep::show(step, count);
    stepController()->hintLabel->setText(QString());
    stepController()->skipBtn->hide();
    stepController()->actionBtn->setText("Finally!!");
    auto* popup = makePopup(WindowLevel::popUpMenu - 1, false, false);
    popupWindow = popup;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    cheersView_ = new AllSetStepView(popup->background());
    cheersView_->delegate = this;
    const QSize area = screen->geometry().size();
    cheersView_->move((area.width() - AllSetStepView::cardSize.width()) / 2,
                      (area.height() - AllSetStepView::cardSize.height()) / 2);
    cheersView_->show();
    popup->raise();
}

void CheersStep::finish(bool skipped) {
    if (skipped || !popupWindow || !popupWindow->isVisible()) return;
    // The step's windows close with it: a picture of the card fades out in
    // their place.
    auto* farewell = new QLabel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    farewell->setObjectName("tourCheersFarewell");
    farewell->setAttribute(Qt::WA_DeleteOnClose);
    farewell->setAttribute(Qt::WA_ShowWithoutActivating);
    farewell->setPixmap(popupWindow->grab());
    farewell->setGeometry(popupWindow->geometry());
    setWindowLevel(farewell, windowLevel(popupWindow));
    farewell->show();
    auto* fade = new QPropertyAnimation(farewell, "windowOpacity", farewell);
    fade->setDuration(int(fadeDuration * 1000));
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QObject::connect(fade, &QPropertyAnimation::finished, farewell, &QWidget::close);
    fade->start();
}

std::vector<std::unique_ptr<TourStep>> tourStepsWithClosingCard(const TourTargets& targets) {
    auto steps = defaultTourSteps(targets);
    steps.push_back(std::make_unique<CheersStep>(targets));
    return steps;
}

std::vector<std::unique_ptr<TourStep>> defaultTourSteps(const TourTargets& targets) {
    std::vector<std::unique_ptr<TourStep>> steps;
    steps.push_back(std::make_unique<HomeBaseStep>(targets));
    steps.push_back(std::make_unique<TaskSwitchingStep>(targets));
    steps.push_back(std::make_unique<TogglePauseStep>(targets));
    steps.push_back(std::make_unique<AskStep>(targets));
    steps.push_back(std::make_unique<AskResponseStep>(targets));
    steps.push_back(std::make_unique<SearchTaskStep>(targets));
    steps.push_back(std::make_unique<ViewerStep>(targets));
    steps.push_back(std::make_unique<ViewerTimelineStep>(targets));
    steps.push_back(std::make_unique<ViewerScrollingStep>(targets));
    steps.push_back(std::make_unique<ViewerCloseStep>(targets));
    steps.push_back(std::make_unique<StartMagicStep>(targets));
    return steps;
}

}  // namespace tavrinox
