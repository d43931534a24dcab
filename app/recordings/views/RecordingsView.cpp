#include "recordings/views/RecordingsView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "history/views/WindowBoundsOverlayView.h"
#include "recordings/views/BarChartView.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

QLabel* infoLabel(const QString& placeholder) {
    auto* label = new QLabel(placeholder);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAutoFillBackground(false);
    label->setFrameShape(QFrame::NoFrame);
    return label;
}

QPushButton* button(const char* title) {
    auto* b = new QPushButton(QString::fromUtf8(title));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QComboBox* popup() {
    auto* p = new QComboBox;
    p->setMinimumWidth(RecordingsView::popupMinWidth);
    p->setMaximumWidth(RecordingsView::popupMaxWidth);
    p->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return p;
}

}  // namespace

RecordingsView::RecordingsView(QWidget* windowStateView, mnemix::FramePlayer::Services playerServices,
                               QWidget* parent)
    : QWidget(parent),
      framePlayer(new mnemix::FramePlayer(nullptr, std::move(playerServices))),
      windowBoundsOverlay(new mnemix::history::WindowBoundsOverlayView),
      controlHStack(new QWidget),
      scalePopup(popup()),
      segmentPopup(popup()),
      slider(new QSlider(Qt::Horizontal)),
      speedInfo(infoLabel(QString())),
      exportButton(button("Export")),
      leftButton(button("<")),
      pauseButton(button("||")),
      rightButton(button(">")),
      reloadButton(button("@")),
      visualSearchButton(button("?")),
      threadShowButton(button("T")),
      toggleWindowListButton(button("H")),
      toggleWindowOverlay(button("F")),
      windowStateView(windowStateView),
      frameInfo(infoLabel(QStringLiteral("frame"))),
      dateInfo(infoLabel(QStringLiteral("date"))),
      pathInfo(infoLabel(QStringLiteral("path"))),
      openPathButton(button("open")),
      barChartView(new BarChartView) {
    frameInfo->setFont(fixedPitchFont(12));
    dateInfo->setFont(fixedPitchFont(12));

    auto* stack = new QHBoxLayout(controlHStack);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(gap);
    for (QWidget* item : std::initializer_list<QWidget*>{
             scalePopup, segmentPopup, slider, exportButton, leftButton, pauseButton, rightButton,
             reloadButton, visualSearchButton, threadShowButton, toggleWindowListButton, toggleWindowOverlay})
        stack->addWidget(item, item == slider ? 1 : 0, Qt::AlignVCenter);

    for (QWidget* child :
         std::initializer_list<QWidget*>{controlHStack, frameInfo, dateInfo, speedInfo, pathInfo,
                                         openPathButton, framePlayer, barChartView})
        child->setParent(this);
    if (windowStateView) {
        windowStateView->setParent(this);
        wsvWidthAnchor_ = panelWidth;
    }
    // Over the player; its controller places it on the picture.
    windowBoundsOverlay->setParent(this);
    windowBoundsOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    windowBoundsOverlay->raise();
    layoutContents();
}

void RecordingsView::setWsvWidthAnchor(int width) {
    if (!windowStateView) return;
    wsvWidthAnchor_ = width;
    layoutContents();
}

void RecordingsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContents();
}

void RecordingsView::layoutContents() {
    const int w = width();
    const int h = height();
    controlHStack->setGeometry(gap, gap, w - 2 * gap, lineHeight);
    const int infoTop = gap + lineHeight + gap;
    frameInfo->setGeometry(gap, infoTop, frameInfoWidth, lineHeight);
    dateInfo->setGeometry(frameInfo->geometry().right() + 1 + gap, infoTop, dateInfoWidth, lineHeight);
    speedInfo->setGeometry(dateInfo->geometry().right() + 1 + gap, infoTop, speedInfoWidth, lineHeight);
    const int pathTop = infoTop + lineHeight + gap;
    pathInfo->setGeometry(gap, pathTop, w - gap - pathRightInset, lineHeight);
    const int openLeft = pathInfo->geometry().right() + 1 + gap;
    openPathButton->setGeometry(openLeft, pathTop, w - gap - openLeft, lineHeight);
    const int top = pathTop + lineHeight + gap;
    const int bottom = h - bottomBand;
    int playerRight = w - gap;
    if (windowStateView) {
        const int panel = wsvWidthAnchor_.value_or(panelWidth);
        windowStateView->setGeometry(w - gap - panel, top, panel, bottom - top);
        playerRight = w - gap - panel - gap;
    }
    framePlayer->setGeometry(gap, top, playerRight - gap, bottom - top);
    barChartView->setGeometry(gap, bottom + gap, w - 2 * gap, h - gap - (bottom + gap));
}

}  // namespace tavrinox
