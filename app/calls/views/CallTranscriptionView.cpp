#include "calls/views/CallTranscriptionView.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "calls/CallDetailsModel.h"
#include "calls/CallExport.h"
#include "calls/CallTexts.h"
#include "calls/CallTranscriptionViewModel.h"
#include "calls/ChatSearchState.h"
#include "calls/ExtensionCallInfo.h"
#include "calls/views/CallSymbols.h"
#include "calls/views/CallTranscriptList.h"
#include "calls/views/CallTranscriptionController.h"
#include "ui/MnemixSearchField.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

const QColor secondary(235, 235, 245, 153);

QColor accent() {
    return appearancePalette(Appearance::dark).color(QPalette::Highlight);
}

QFrame* divider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,40);"));
    if (orientation == Qt::Vertical) line->setFixedWidth(1);
    return line;
}

void keepPlaceWhenHidden(QWidget* widget) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// The action row's buttons: an icon or a short text in a 40 × 22 frame that
// takes clicks over its whole area.
QToolButton* actionButton(QWidget* parent, const QString& name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(40, 22);
    button->setIconSize(QSize(14, 14));
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: rgba(0,0,0,1); }"
                       "QToolButton::menu-indicator { image: none; width: 0; }"));
    return button;
}

}  // namespace

void CallTitleEditor::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit submitted();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        emit cancelled();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CallTitleEditor::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    // The window going to the back, or a menu, is no move of the user's.
    if (!isWindowFocusChange(event)) emit focusLost();
}

CallTranscriptionView::CallTranscriptionView(CallTranscriptionController& controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      model_(controller.model()),
      search_(controller.searchState()),
      callDetails_(controller.callDetails()),
      services_(controller.services()) {
    setObjectName("callTranscriptionView");
    stack_ = new QStackedLayout(this);
    noCall_ = new QLabel(QStringLiteral("No call to display"), this);
    noCall_->setObjectName("noCallLabel");
    noCall_->setAlignment(Qt::AlignCenter);
    stack_->addWidget(noCall_);

    auto* content = new QWidget(this);
    content->setObjectName("callContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    buildHeader(column);
    buildOpenViewerRow(column);
    // The button follows the timeline also while the same call shows.
    if (services_.watchTimeline) services_.watchTimeline(this, [this] { refreshOpenViewer(); });
    buildPlayerRow(column);
    buildActionRow(column);
    list_ = new CallTranscriptList(model_, search_, content);
    column->addWidget(list_, 1);
    column->addSpacing(10);
    stack_->addWidget(content);

    connect(&model_, &CallTranscriptionViewModel::callChanged, this, &CallTranscriptionView::callDidChange);
    for (auto signal :
         {&CallTranscriptionViewModel::playerItemChanged, &CallTranscriptionViewModel::isPlayingChanged,
          &CallTranscriptionViewModel::readyToPlayChanged, &CallTranscriptionViewModel::playbackSpeedChanged,
          &CallTranscriptionViewModel::syncScrubbingChanged})
        connect(&model_, signal, this, &CallTranscriptionView::refresh);
    connect(&model_, &CallTranscriptionViewModel::positionChanged, this,
            &CallTranscriptionView::refreshPlayer);
    connect(&model_, &CallTranscriptionViewModel::durationChanged, this,
            &CallTranscriptionView::refreshPlayer);
    connect(&model_, &CallTranscriptionViewModel::removeAlertPresentedChanged, this, [this] {
        if (model_.removeAlertPresented()) presentRemoveAlert();
    });
    connect(&model_, &CallTranscriptionViewModel::closeAlertPresentedChanged, this, [this] {
        if (model_.closeAlertPresented()) presentCloseAlert();
    });
    connect(&callDetails_, &CallDetailsModel::currentCallIdxChanged, this,
            &CallTranscriptionView::refreshNeighbours);
    connect(&callDetails_, &CallDetailsModel::callsChanged, this, &CallTranscriptionView::refreshNeighbours);
    callDidChange();
}

void CallTranscriptionView::buildHeader(QVBoxLayout* column) {
    auto* header = new QWidget(this);
    header->setObjectName("callHeader");
    header->setMaximumHeight(80);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    const auto stepButton = [&](const char* name, CallSymbol symbol, QColor idle) {
        auto* button = new QToolButton(header);
        button->setObjectName(name);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIconSize(QSize(16, 16));
        button->setIcon(callSymbol(symbol, idle, 16));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0 8px; }"));
        keepPlaceWhenHidden(button);
        // White while the pointer is over it.
        struct Hover : QObject {
            Hover(QToolButton* b, CallSymbol s, QColor c) : QObject(b), button(b), symbol(s), idle(c) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Enter) button->setIcon(callSymbol(symbol, Qt::white, 16));
                if (e->type() == QEvent::Leave) button->setIcon(callSymbol(symbol, idle, 16));
                return false;
            }
            QToolButton* button;
            CallSymbol symbol;
            QColor idle;
        };
        button->installEventFilter(new Hover(button, symbol, idle));
        return button;
    };
    previous_ = stepButton("previousCallButton", CallSymbol::previousCalls, QColor(229, 229, 235));
    next_ = stepButton("nextCallButton", CallSymbol::nextCalls, QColor(209, 209, 215));
    connect(previous_, &QToolButton::clicked, this, [this] {
        if (model_.isPlaying()) model_.player().pause();
        callDetails_.previousCall();
    });
    connect(next_, &QToolButton::clicked, this, [this] {
        if (model_.isPlaying()) model_.player().pause();
        callDetails_.nextCall();
    });

    auto* titleBlock = new QWidget(header);
    auto* titleColumn = new QVBoxLayout(titleBlock);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(0);
    title_ = new QLabel(titleBlock);
    title_->setObjectName("callTitle");
    title_->setFont(systemFont(13, QFont::Bold));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    title_->setTextFormat(Qt::PlainText);
    title_->setCursor(Qt::IBeamCursor);
    title_->installEventFilter(this);
    titleEditor_ = new CallTitleEditor(titleBlock);
    titleEditor_->setObjectName("callTitleEditor");
    titleEditor_->setFont(systemFont(13, QFont::Bold));
    titleEditor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    titleEditor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for two lines, always.
    titleEditor_->setFixedHeight(QFontMetrics(titleEditor_->font()).lineSpacing() * 2 + 10);
    titleEditor_->hide();
    connect(titleEditor_, &CallTitleEditor::submitted, this, &CallTranscriptionView::submitTitle);
    connect(titleEditor_, &CallTitleEditor::cancelled, this, &CallTranscriptionView::endEditingTitle);
    connect(titleEditor_, &CallTitleEditor::focusLost, this, [this] {
        if (editTitle_) endEditingTitle();
    });
    date_ = new QLabel(titleBlock);
    date_->setObjectName("callDate");
    date_->setFont(systemFont(10));
    date_->setAlignment(Qt::AlignCenter);
    date_->setContentsMargins(4, 4, 4, 4);
    titleColumn->addWidget(title_);
    titleColumn->addWidget(titleEditor_);
    titleColumn->addWidget(date_);

    auto* participantsScroll = new QScrollArea(header);
    participantsScroll->setObjectName("participants");
    participantsScroll->setFrameShape(QFrame::NoFrame);
    participantsScroll->setWidgetResizable(true);
    participantsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for a first and last name beside the title.
    participantsScroll->setMinimumWidth(130);
    participantsScroll->viewport()->setAutoFillBackground(false);
    participants_ = new QWidget(participantsScroll);
    participants_->setAutoFillBackground(false);
    auto* names = new QVBoxLayout(participants_);
    names->setContentsMargins(8, 8, 8, 8);
    names->setSpacing(4);
    participantsScroll->setWidget(participants_);

    row->addWidget(previous_);
    row->addStretch(1);
    row->addWidget(titleBlock, 4);
    row->addStretch(1);
    auto* line = divider(Qt::Vertical, header);
    row->addSpacing(4);
    row->addWidget(line);
    row->addSpacing(4);
    row->addStretch(1);
    row->addWidget(participantsScroll, 3);
    row->addStretch(1);
    row->addWidget(next_);
    column->addWidget(header);
}

void CallTranscriptionView::buildOpenViewerRow(QVBoxLayout* column) {
    auto* row = new QWidget(this);
    auto* layout = new QGridLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(divider(Qt::Horizontal, row), 0, 0);
    openViewer_ = new QToolButton(row);
    openViewer_->setObjectName("openViewerButton");
    openViewer_->setText(QStringLiteral(" Open Viewer"));
    openViewer_->setIcon(callSymbol(CallSymbol::backward, secondary, 12));
    openViewer_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    openViewer_->setFont(systemFont(13, QFont::Medium));
    openViewer_->setFixedHeight(24);
    openViewer_->setFocusPolicy(Qt::NoFocus);
    openViewer_->setStyleSheet(QStringLiteral(
        "QToolButton { color: rgba(235,235,245,153); background: rgb(44,44,48); padding: 0 10px;"
        " border: 0.5px solid rgba(235,235,245,115); border-radius: 3px; }"));
    keepPlaceWhenHidden(openViewer_);
    connect(openViewer_, &QToolButton::clicked, this, [this] {
        if (services_.openTimeline) services_.openTimeline(callDetails_.date());
    });
    layout->addWidget(openViewer_, 0, 0, Qt::AlignCenter);
    column->addWidget(row);
}

void CallTranscriptionView::buildPlayerRow(QVBoxLayout* column) {
    playerRow_ = new QWidget(this);
    playerRow_->setObjectName("playerRow");
    auto* row = new QHBoxLayout(playerRow_);
    row->setContentsMargins(12, 4, 12, 0);
    play_ = new QToolButton(playerRow_);
    play_->setObjectName("playButton");
    play_->setAutoRaise(true);
    play_->setIconSize(QSize(24, 24));
    play_->setFocusPolicy(Qt::NoFocus);
    play_->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
    connect(play_, &QToolButton::clicked, this, [this] { model_.togglePlayback(); });
    record_ = new QLabel(playerRow_);
    record_->setObjectName("recordIndicator");
    record_->setPixmap(callSymbol(CallSymbol::record, QColor(255, 59, 48), 24).pixmap(24, 24));
    auto* pulse = new QGraphicsOpacityEffect(record_);
    record_->setGraphicsEffect(pulse);
    recordPulse_ = new QVariantAnimation(record_);
    recordPulse_->setStartValue(0.2);
    recordPulse_->setEndValue(1.0);
    recordPulse_->setDuration(1000);
    recordPulse_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(recordPulse_, &QVariantAnimation::valueChanged, pulse,
            [pulse](const QVariant& value) { pulse->setOpacity(value.toDouble()); });
    // Back and forth, for ever.
    connect(recordPulse_, &QVariantAnimation::finished, this, [this] {
        recordPulse_->setDirection(recordPulse_->direction() == QAbstractAnimation::Forward
                                       ? QAbstractAnimation::Backward
                                       : QAbstractAnimation::Forward);
        if (record_->isVisible()) recordPulse_->start();
    });
    positionText_ = new QLabel(playerRow_);
    positionText_->setObjectName("positionLabel");
    durationText_ = new QLabel(playerRow_);
    durationText_->setObjectName("durationLabel");
    for (QLabel* text : {positionText_, durationText_}) text->setFont(fixedPitchFont(10));
    slider_ = new QSlider(Qt::Horizontal, playerRow_);
    slider_->setObjectName("positionSlider");
    slider_->setFocusPolicy(Qt::NoFocus);
    connect(slider_, &QSlider::sliderPressed, this, [this] {
        sliderDragging_ = true;
        model_.setIsScrubbing(true);
    });
    connect(slider_, &QSlider::sliderMoved, this, [this](int value) { model_.setPosition(value / 1000.0); });
    connect(slider_, &QSlider::sliderReleased, this, [this] {
        model_.setPosition(slider_->value() / 1000.0);
        sliderDragging_ = false;
        model_.setIsScrubbing(false);
    });
    row->addWidget(play_);
    row->addWidget(record_);
    row->addWidget(positionText_);
    row->addWidget(slider_, 1);
    row->addWidget(durationText_);
    column->addWidget(playerRow_);
}

void CallTranscriptionView::buildActionRow(QVBoxLayout* column) {
    auto* row = new QWidget(this);
    auto* layout = new QGridLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(divider(Qt::Horizontal, row), 0, 0);
    auto* bar = new QWidget(row);
    bar->setObjectName("actionRow");
    bar->setFixedHeight(24);
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, QColor(44, 44, 48));
    bar->setPalette(palette);
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    speed_ = actionButton(bar, "speedButton");
    speed_->setText(QStringLiteral("1.5x"));
    speed_->setFont(fixedPitchFont(10));
    connect(speed_, &QToolButton::clicked, this,
            [this] { model_.setPlaybackSpeed(model_.playbackSpeed() == 1.0f ? 1.5f : 1.0f); });
    link_ = actionButton(bar, "linkButton");
    connect(link_, &QToolButton::clicked, this, [this] { model_.setSyncScrubbing(!model_.syncScrubbing()); });

    share_ = actionButton(bar, "shareButton");
    share_->setIcon(callSymbol(CallSymbol::share, secondary, 14));
    auto* shareMenu = new QMenu(share_);
    shareMenu->setObjectName("shareMenu");
    shareMenu->addAction(callSymbol(CallSymbol::copy, Qt::white, 16), QStringLiteral("Copy Transcript"), this,
                         &CallTranscriptionView::copyTranscriptForSharing);
    shareMenu->addAction(QIcon::fromTheme(QStringLiteral("mail-message-new")), QStringLiteral("E-mail…"),
                         this, &CallTranscriptionView::emailCall);
    shareMenu->addAction(QStringLiteral("Show Audio in File Manager"), this,
                         &CallTranscriptionView::revealAudio);
    shareMenu->addSeparator();
    QIcon fileManager = QIcon::fromTheme(QStringLiteral("system-file-manager"), QIcon::fromTheme("folder"));
    if (fileManager.isNull()) fileManager = callSymbol(CallSymbol::folder, Qt::white, 16);
    shareMenu->addAction(fileManager, QStringLiteral("Save As…"), this, [this] { exportCall(); });
    share_->setMenu(shareMenu);
    connect(share_, &QToolButton::clicked, this, [this] { popUpMenu(*share_); });

    extensions_ = actionButton(bar, "extensionsButton");
    extensions_->setIcon(callSymbol(CallSymbol::extension, secondary, 14));
    auto* functions = new QMenu(extensions_);
    functions->setObjectName("extensionsMenu");
    // The list is asked for again each time the menu opens.
    connect(functions, &QMenu::aboutToShow, this, &CallTranscriptionView::showExtensionsMenu);
    extensions_->setMenu(functions);
    connect(extensions_, &QToolButton::clicked, this, [this] { popUpMenu(*extensions_); });

    trash_ = actionButton(bar, "trashButton");
    trash_->setIcon(callSymbol(CallSymbol::trash, secondary, 14));
    connect(trash_, &QToolButton::clicked, this, &CallTranscriptionView::trashClicked);

    shareDivider_ = divider(Qt::Vertical, bar);
    extensionsDivider_ = divider(Qt::Vertical, bar);
    buttons->addWidget(divider(Qt::Vertical, bar));
    buttons->addWidget(speed_);
    buttons->addWidget(divider(Qt::Vertical, bar));
    buttons->addWidget(link_);
    buttons->addWidget(shareDivider_);
    buttons->addWidget(share_);
    buttons->addWidget(extensionsDivider_);
    buttons->addWidget(extensions_);
    buttons->addWidget(divider(Qt::Vertical, bar));
    buttons->addWidget(trash_);
    buttons->addWidget(divider(Qt::Vertical, bar));
    layout->addWidget(bar, 0, 0, Qt::AlignCenter);
    column->addWidget(row);
}

std::vector<QLabel*> CallTranscriptionView::participantLabels() const {
    std::vector<QLabel*> labels;
    for (auto* label : participants_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        labels.push_back(label);
    return labels;
}

void CallTranscriptionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Fixed while the view stays on screen.
    showFunctions_ = services_.extensions.hasFunctions && services_.extensions.hasFunctions();
    refresh();
}

void CallTranscriptionView::callDidChange() {
    // A change of call ends an edit without saving it.
    if (editTitle_) endEditingTitle();
    if (controller_.window()) controller_.window()->setWindowTitle(callWindowTitle(model_.call()));
    const auto& call = model_.call();
    stack_->setCurrentIndex(call ? 1 : 0);
    if (call) {
        title_->setText(callDisplayTitle(*call));
        date_->setText(callStartText(call->startDate));
        auto* names = static_cast<QVBoxLayout*>(participants_->layout());
        for (QLabel* label : participantLabels()) delete label;
        for (const auto& name : call->participants.value_or(std::vector<std::string>{})) {
            auto* label = new QLabel(QString::fromStdString(name), participants_);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            // Measured in the font it is drawn in; a long name wraps in the
            // narrow column rather than being cut.
            label->setFont(systemFont(11));
            label->setWordWrap(true);
            names->addWidget(label);
        }
    }
    refresh();
}

void CallTranscriptionView::refresh() {
    const auto& call = model_.call();
    const bool unfinished = call && call->unfinished();
    const bool ready = model_.readyToPlay();
    play_->setVisible(!unfinished);
    record_->setVisible(unfinished);
    if (unfinished && recordPulse_->state() != QAbstractAnimation::Running) recordPulse_->start();
    if (!unfinished) recordPulse_->stop();
    const CallSymbol playSymbol =
        model_.isPlaying() ? CallSymbol::pause : (ready ? CallSymbol::play : CallSymbol::playUnavailable);
    play_->setIcon(callSymbol(playSymbol, Qt::white, 24));
    playerRow_->setEnabled(ready);

    const QColor speedColour = model_.playbackSpeed() != 1.0f ? accent() : secondary;
    speed_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: rgba(0,0,0,1); color: %1; }")
            .arg(speedColour.name(QColor::HexArgb)));
    speed_->setEnabled(ready);
    link_->setIcon(callSymbol(CallSymbol::link, model_.syncScrubbing() ? accent() : secondary, 14));
    link_->setEnabled(ready);

    // Sharing needs the call's audio file.
    const bool hasAudio = model_.playerItem().has_value();
    shareDivider_->setVisible(hasAudio);
    share_->setVisible(hasAudio);
    extensionsDivider_->setVisible(hasAudio && showFunctions_);
    extensions_->setVisible(hasAudio && showFunctions_);
    for (QToolButton* button : {share_, extensions_, trash_}) button->setEnabled(call && !unfinished);

    refreshOpenViewer();
    refreshNeighbours();
    refreshPlayer();
}

void CallTranscriptionView::refreshPlayer() {
    const double duration = model_.duration();
    const int maximum =
        std::isfinite(duration) && duration > 0 ? static_cast<int>(std::lround(duration * 1000)) : 0;
    if (slider_->maximum() != maximum) slider_->setRange(0, maximum);
    if (!sliderDragging_) {
        const double position = model_.position();
        slider_->setValue(std::isfinite(position) ? static_cast<int>(std::lround(position * 1000)) : 0);
    }
    positionText_->setText(callTimeText(model_.position()));
    durationText_->setText(callTimeText(duration));
}

void CallTranscriptionView::refreshOpenViewer() {
    openViewer_->setVisible(!(services_.timelineVisible && services_.timelineVisible()));
}

void CallTranscriptionView::refreshNeighbours() {
    const auto index = callDetails_.currentCallIdx();
    const int count = static_cast<int>(callDetails_.calls().size());
    previous_->setVisible(!(index && *index == 0));
    next_->setVisible(!(index && *index == count - 1));
}

bool CallTranscriptionView::eventFilter(QObject* watched, QEvent* event) {
    // A second click soon after an earlier one comes as a double click.
    const bool pressed =
        event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    if (watched == title_ && pressed && !editTitle_) {
        startEditingTitle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CallTranscriptionView::startEditingTitle() {
    const auto& call = model_.call();
    if (!call) return;
    titleEditor_->setPlainText(callDisplayTitle(*call));
    editTitle_ = true;
    title_->hide();
    titleEditor_->show();
    titleEditor_->setFocus(Qt::OtherFocusReason);
    titleEditor_->selectAll();
}

void CallTranscriptionView::submitTitle() {
    const auto title = submittedTitle(titleEditor_->toPlainText());
    const auto call = model_.call();
    if (title && call) {
        model_.setCallTitle(*title);
        title_->setText(QString::fromStdString(*title));
        if (services_.updateCallTitle) {
            CallDetailsModel* details = &callDetails_;
            services_.updateCallTitle(*model_.call(), [details](bool ok) { details->reloadCallDetails(ok); });
        }
    }
    endEditingTitle();
}

void CallTranscriptionView::endEditingTitle() {
    editTitle_ = false;
    titleEditor_->hide();
    title_->show();
}

// MARK: sharing

void CallTranscriptionView::copyTranscriptForSharing() {
    copyTranscript(model_.phrases(), false);
}

void CallTranscriptionView::emailCall() {
    const auto& call = model_.call();
    const auto& audio = model_.playerItem();
    if (!call || !audio || !services_.sendEmail) return;
    if (!services_.sendEmail(callDisplayTitle(*call), transcriptText(model_.phrases(), false), *audio))
        showNotice(
            QStringLiteral("emailFailedAlert"), QStringLiteral("No e-mail program took the call."),
            QStringLiteral("Install a mail program that offers xdg-email, or attach the audio by hand."));
}

void CallTranscriptionView::revealAudio() {
    if (model_.playerItem() && services_.revealFile) services_.revealFile(*model_.playerItem());
}

void CallTranscriptionView::exportCall() {
    const auto call = model_.call();
    if (!call || !services_.chooseExportFolder) return;
    const auto chosen = services_.chooseExportFolder(window());
    if (!chosen) return;
    exportCall(*chosen, *call);
}

void CallTranscriptionView::exportCall(const std::filesystem::path& chosen, const mnemix::Call& call) {
    const auto result = tavrinox::exportCall(chosen, call, model_.callRecordings(), model_.phrases());
    if (result.ok()) {
        if (services_.openFolder) services_.openFolder(result.folder);
        return;
    }
    QStringList errors;
    for (const auto& error : result.errors) errors << QString::fromStdString(error);
    showNotice(QStringLiteral("exportFailedAlert"), QStringLiteral("The call was not saved completely."),
               errors.join('\n'));
}

void CallTranscriptionView::showNotice(const QString& name, const QString& text, const QString& details) {
    auto* alert = new QMessageBox(QMessageBox::Warning, text, text, QMessageBox::Ok, window());
    alert->setObjectName(name);
    alert->setInformativeText(details);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

void CallTranscriptionView::popUpMenu(QToolButton& button) {
    // Below the button, without a nested event loop.
    button.menu()->popup(button.mapToGlobal(QPoint(0, button.height())));
}

void CallTranscriptionView::showExtensionsMenu() {
    QMenu* menu = extensions_->menu();
    menu->clear();
    if (!services_.extensions.callFunctions) return;
    const QIcon icon = callSymbol(CallSymbol::function, Qt::white, 16);
    for (const auto& function : services_.extensions.callFunctions()) {
        menu->addAction(icon, QString::fromStdString(function.title), this, [this, function] {
            const auto& call = model_.call();
            if (!call || !services_.extensions.publish) return;
            const nlohmann::json info = ExtensionCallInfo::forCall(*call, model_.position());
            services_.extensions.publish(function.event, function.extensionId,
                                         QByteArray::fromStdString(info.dump()));
        });
    }
}

// MARK: removal and closing

void CallTranscriptionView::trashClicked() {
    const auto& call = model_.call();
    if (!call) return;
    if (services_.optionKeyPressed && services_.optionKeyPressed()) {
        if (services_.openFolder) services_.openFolder(model_.callRecordings().folder(call->id));
        return;
    }
    model_.setRemoveAlertPresented(true);
}

void CallTranscriptionView::presentAlert(const QString& name, const QString& title, const QString& message,
                                         const QString& confirm, std::function<void(bool confirmed)> done) {
    auto* alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, window());
    alert->setObjectName(name);
    alert->setInformativeText(message);
    QPushButton* yes = alert->addButton(confirm, QMessageBox::DestructiveRole);
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this,
            [alert, yes, done = std::move(done)] { done(alert->clickedButton() == yes); });
    alert->open();
}

void CallTranscriptionView::presentRemoveAlert() {
    presentAlert(QStringLiteral("removeCallAlert"), QStringLiteral("Remove call"),
                 QStringLiteral("Are you sure you want to remove this call? You can't undo this action."),
                 QStringLiteral("Remove"), [this](bool removing) {
                     model_.setRemoveAlertPresented(false);
                     const auto call = model_.call();
                     if (!removing || !call || !services_.deleteCall) return;
                     CallDetailsModel* details = &callDetails_;
                     // With the call, the model also drops it from EdgeDB once the
                     // recorder removed it; extensions read calls there.
                     services_.deleteCall(*call, [details, removed = *call](bool ok) {
                         details->reloadCallDetailsAfterDelete(ok, removed);
                     });
                 });
}

void CallTranscriptionView::presentCloseAlert() {
    presentAlert(QStringLiteral("closeWindowAlert"), QStringLiteral("Close window"),
                 QStringLiteral("If you close this window, playback will be stopped. Proceed?"),
                 QStringLiteral("Close"), [this](bool closing) {
                     model_.setCloseAlertPresented(false);
                     if (closing && services_.toggleVideoCall) services_.toggleVideoCall();
                 });
}

}  // namespace tavrinox
