#include "reminders/views/ReminderCreationView.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextCharFormat>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "alerts/ModalAlert.h"
#include "platform/x11/AppIdentity.h"
#include "reminders/RemindersViewModel.h"
#include "reminders/views/RemindersStyle.h"
#include "ui/Buttons.h"
#include "ui/ImageHelpers.h"
#include "ui/TextFields.h"
#include "ui/Theme.h"

Q_LOGGING_CATEGORY(reminderCreationLog, "Tavrinox.Reminders")

namespace tavrinox {

namespace {

const QColor reminderRemoveRed(204, 33, 0);

QString reminderTwoDigits(int value) {
    return QString::asprintf("%02d", value);
}

QLabel* reminderSectionTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(14));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, remindersLabelGrey);
    label->setPalette(palette);
    return label;
}

// A field box: the dark rounded rectangle, 34 high, with optional centred
// text; a tap runs `onTap` when there is one.
class ReminderFieldBox : public QLabel {
public:
    explicit ReminderFieldBox(QWidget* parent) : QLabel(parent) {
        setFixedHeight(34);
        setAlignment(Qt::AlignCenter);
        setFont(systemFont(14, QFont::Medium));
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, remindersLabelGrey);
        setPalette(palette);
    }
    std::function<void()> onTap;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(roundedPath(QRectF(rect()), 7), remindersWindowBackground);
        p.end();
        QLabel::paintEvent(event);
    }
    // Taken, so that the release comes here too.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
            onTap();
    }
};

// The Save and Remove buttons: 32 high, as wide as the column.
class ReminderActionButton : public PaintedButton {
public:
    ReminderActionButton(const QString& title, bool gradient, QWidget* parent) : PaintedButton(parent) {
        setText(title);
        setFixedHeight(32);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        Look& look = mutableLook();
        look.cornerRadius = 7;
        look.titleFont = systemFont(12, QFont::Medium);
        if (gradient) {
            look.gradientStart = QColor(104, 137, 255);
            look.gradientEnd = QColor(64, 209, 255);
            look.gradientFrom = QPointF(0, 0.5);
            look.gradientTo = QPointF(1.5, 0.5);
            look.titleColor = Qt::white;
        } else {
            look.borderWidth = 1;
            look.borderColor = reminderRemoveRed;
            look.titleColor = reminderRemoveRed;
        }
    }
};

// A tap on a row of a time list chooses the row's value.
class ReminderRowTap : public QObject {
public:
    ReminderRowTap(QObject* parent, std::function<void(int)> choose)
        : QObject(parent), choose_(std::move(choose)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            choose_(watched->property("value").toInt());
        return false;
    }

private:
    std::function<void(int)> choose_;
};

mnemix::Date reminderDayStart(const QDate& day) {
    return mnemix::Date::fromTimeIntervalSince1970(double(day.startOfDay().toSecsSinceEpoch()));
}

QDate reminderLocalDay(mnemix::Date date) {
    return QDateTime::fromMSecsSinceEpoch(qint64(date.timeIntervalSince1970() * 1000)).date();
}

}  // namespace

TimeSelectionItem::TimeSelectionItem(QString text, QWidget* parent)
    : QWidget(parent), text_(std::move(text)) {
    setAccessibleName(text_);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(22);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TimeSelectionItem::mousePressEvent(QMouseEvent* event) {
    // Taken, so that the release (the list's tap) comes here too.
    event->accept();
}

void TimeSelectionItem::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void TimeSelectionItem::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void TimeSelectionItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor highlight(128, 128, 128);
    highlight.setAlphaF(hover_ ? 0.6f : 0.0f);
    p.fillRect(rect(), highlight);
    p.setPen(remindersLabelGrey);
    p.setFont(systemFont(14));
    p.drawText(rect(), Qt::AlignCenter, text_);
}

QString ReminderCreationView::dateText(const QDate& day) {
    // The locale's short date with two-digit month and day and a two-digit
    // year, whatever widths the locale itself uses.
    static const QString format = [] {
        QString f = QLocale().dateFormat(QLocale::ShortFormat);
        f.replace(QRegularExpression(QStringLiteral("y+")), QStringLiteral("yy"));
        f.replace(QRegularExpression(QStringLiteral("M+")), QStringLiteral("MM"));
        f.replace(QRegularExpression(QStringLiteral("d+")), QStringLiteral("dd"));
        return f;
    }();
    return QLocale().toString(day, format);
}

ReminderCreationView::ReminderCreationView(RemindersViewModel& model, RemindersViewHost host, QWidget* parent)
    : QWidget(parent), model_(model), host_(std::move(host)) {
    setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);

    auto* title = new QLabel(QStringLiteral("Set Reminder"), this);
    title->setObjectName(QStringLiteral("reminder-creation-title"));
    title->setFont(systemFont(14, QFont::Bold));
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, remindersLightText);
    title->setPalette(titlePalette);
    column->addWidget(title);
    column->addSpacing(20);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("reminder-sections"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    auto* sections = new QWidget;
    QPalette sectionsPalette = sections->palette();
    sectionsPalette.setColor(QPalette::Window, remindersContentBackground);
    sections->setPalette(sectionsPalette);
    sections->setAutoFillBackground(true);
    auto* s = new QVBoxLayout(sections);
    s->setContentsMargins(0, 0, 0, 0);

    // What comes before the date folds away while the calendar is open, so
    // the calendar shows whole in the column without a scroll.
    upperSections_ = new QWidget(sections);
    upperSections_->setObjectName(QStringLiteral("reminder-upper-sections"));
    auto* upper = new QVBoxLayout(upperSections_);
    upper->setContentsMargins(0, 0, 0, 0);
    upper->setSpacing(s->spacing());
    upper->addWidget(reminderSectionTitle(QStringLiteral("Space Assignment"), upperSections_));
    auto* space = new ReminderFieldBox(upperSections_);
    space->setObjectName(QStringLiteral("reminder-space-box"));
    upper->addSpacing(6);
    upper->addWidget(space);
    upper->addSpacing(6 + 5);

    upper->addWidget(reminderSectionTitle(QStringLiteral("Additional Information"), upperSections_));
    notes_ = new TextViewRepresentable(QString::fromStdString(model_.reminder().notes),
                                       QStringLiteral("Notes"), upperSections_);
    notes_->setObjectName(QStringLiteral("reminder-notes"));
    notes_->setFixedHeight(68);
    if (auto* editor = notes_->textView()) {
        QPalette palette = editor->palette();
        palette.setColor(QPalette::Base, remindersWindowBackground);
        palette.setColor(QPalette::Text, remindersLightText);
        editor->setPalette(palette);
        editor->setFrameShape(QFrame::NoFrame);
        editor->document()->setDocumentMargin(6);
    }
    connect(notes_, &TextViewRepresentable::textEdited, this,
            [this](const QString& text) { model_.setNotes(text.toStdString()); });
    upper->addSpacing(6);
    upper->addWidget(notes_);
    upper->addSpacing(6 + 5);
    s->addWidget(upperSections_);

    s->addWidget(reminderSectionTitle(QStringLiteral("Remind me"), sections));
    dateBox_ = new ReminderFieldBox(sections);
    dateBox_->setObjectName(QStringLiteral("reminder-date-box"));
    static_cast<ReminderFieldBox*>(dateBox_)->onTap = [this] { openDatePicker(); };
    s->addSpacing(6);
    s->addWidget(dateBox_);
    s->addSpacing(6);
    calendar_ = new QCalendarWidget(sections);
    calendar_->setObjectName(QStringLiteral("reminder-calendar"));
    calendar_->setFixedHeight(220);
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // Seven columns within the 230-point column (no scroll bar beside them
    // while it is open): one-letter day names and a smaller type than the
    // calendar's own, so no weekday is cut off.
    calendar_->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    calendar_->setFont(systemFont(11));
    calendar_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The weekday row on the same dark fill, its letters readable.
    QTextCharFormat weekdays;
    weekdays.setForeground(remindersLabelGrey);
    weekdays.setBackground(QColor(39, 39, 49));
    calendar_->setHeaderTextFormat(weekdays);
    // The dark field fill behind the days and the month bar.
    calendar_->setStyleSheet(QStringLiteral(
        "QCalendarWidget QAbstractItemView { background-color: rgb(39, 39, 49); color: rgb(241, 241, 241);"
        " selection-background-color: rgb(64, 137, 255); selection-color: white; }"
        "QCalendarWidget QWidget#qt_calendar_navigationbar { background-color: rgb(39, 39, 49); }"
        "QCalendarWidget QToolButton { color: rgb(241, 241, 241); background: transparent; }"));
    connect(calendar_, &QCalendarWidget::clicked, this,
            [this](const QDate& day) { model_.setReminderDate(reminderDayStart(day)); });
    // A date typed into the calendar (or moved to with the keys) counts
    // once Return takes it.
    connect(calendar_, &QCalendarWidget::activated, this,
            [this](const QDate& day) { model_.setReminderDate(reminderDayStart(day)); });
    s->addWidget(calendar_);
    auto* at = reminderSectionTitle(QStringLiteral("at"), sections);
    at->setObjectName(QStringLiteral("reminder-at"));
    s->addWidget(at);
    auto* timeRow = new QHBoxLayout;
    timeRow->addStretch(1);
    timeRow->addWidget(timeColumn("reminder-hour", 24, true), 2, Qt::AlignTop);
    timeRow->addWidget(timeColumn("reminder-minute", 60, false), 2, Qt::AlignTop);
    timeRow->addStretch(1);
    s->addLayout(timeRow);
    s->addStretch(1);
    scroll->setWidget(sections);
    column->addWidget(scroll, 1);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("reminder-save-error"));
    message_->setWordWrap(true);
    message_->setFont(systemFont(12));
    QPalette messagePalette = message_->palette();
    messagePalette.setColor(QPalette::WindowText, QColor(255, 120, 100));
    message_->setPalette(messagePalette);
    message_->hide();
    column->addWidget(message_);

    closeSource_ = new QCheckBox(QStringLiteral("Close source window"), this);
    closeSource_->setObjectName(QStringLiteral("reminder-close-source"));
    closeSource_->setFont(systemFont(14));
    QPalette switchPalette = closeSource_->palette();
    switchPalette.setColor(QPalette::WindowText, QColor(155, 155, 160));
    closeSource_->setPalette(switchPalette);
    closeSource_->setLayoutDirection(Qt::RightToLeft);
    closeSource_->setChecked(model_.closeReminderSourceWindow());
    connect(closeSource_, &QCheckBox::toggled, this,
            [this](bool on) { model_.setCloseReminderSourceWindow(on); });
    column->addWidget(closeSource_, 0, Qt::AlignRight);
    column->addSpacing(10);

    removeButton_ = new ReminderActionButton(QStringLiteral("Remove"), false, this);
    removeButton_->setObjectName(QStringLiteral("reminder-remove"));
    connect(removeButton_, &QAbstractButton::clicked, this, [this] { confirmRemove(); });
    column->addWidget(removeButton_);
    saveButton_ = new ReminderActionButton(QStringLiteral("Save"), true, this);
    saveButton_->setObjectName(QStringLiteral("reminder-save"));
    connect(saveButton_, &QAbstractButton::clicked, this, [this] {
        if (model_.reminder().id)
            saveEdits();
        else
            save();
    });
    column->addWidget(saveButton_);

    connect(&model_, &RemindersViewModel::reminderTimeChanged, this, [this] {
        const mnemix::Date day = model_.reminderDate();
        refresh();
        if (day != shownDate_) {
            shownDate_ = day;
            reminderDateDidChange();
        }
    });
    connect(&model_, &RemindersViewModel::reminderChanged, this, [this] { refresh(); });
    connect(&model_, &RemindersViewModel::closeReminderSourceWindowChanged, this, [this] { refresh(); });
    shownDate_ = model_.reminderDate();
    refresh();
}

QWidget* ReminderCreationView::timeColumn(const char* name, int count, bool hours) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* box = new ReminderFieldBox(holder);
    box->setObjectName(QString::fromLatin1(name) + QStringLiteral("-box"));
    box->onTap = [this, hours] { hours ? toggleHourPicker() : toggleMinutePicker(); };
    layout->addWidget(box);
    auto* list = new QScrollArea(holder);
    list->setObjectName(QString::fromLatin1(name) + QStringLiteral("-list"));
    list->setFixedHeight(64 + 16);
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setWidgetResizable(true);
    auto* rows = new QWidget;
    QPalette palette = rows->palette();
    palette.setColor(QPalette::Window, remindersWindowBackground);
    rows->setPalette(palette);
    rows->setAutoFillBackground(true);
    auto* r = new QVBoxLayout(rows);
    r->setContentsMargins(8, 8, 8, 8);
    r->setSpacing(0);
    auto* tap = new ReminderRowTap(
        list, [this, hours](int value) { hours ? chooseHour(value) : chooseMinute(value); });
    for (int value = 0; value < count; ++value) {
        auto* item = new TimeSelectionItem(reminderTwoDigits(value), rows);
        item->setObjectName(QString::fromLatin1(name) + QStringLiteral("-row"));
        item->setProperty("value", value);
        item->installEventFilter(tap);
        r->addWidget(item);
    }
    list->setWidget(rows);
    layout->addWidget(list);
    (hours ? hourBox_ : minuteBox_) = box;
    (hours ? hourList_ : minuteList_) = list;
    return holder;
}

void ReminderCreationView::refresh() {
    const bool existing = model_.reminder().id.has_value();
    dateBox_->setText(dateText(reminderLocalDay(model_.reminderDate())));
    hourBox_->setText(reminderTwoDigits(model_.reminderHour()));
    minuteBox_->setText(reminderTwoDigits(model_.reminderMinute()));
    calendar_->setVisible(showDatePicker_);
    upperSections_->setVisible(!showDatePicker_);
    if (showDatePicker_) {
        const QSignalBlocker quiet(calendar_);
        calendar_->setSelectedDate(reminderLocalDay(model_.reminderDate()));
    }
    hourBox_->setVisible(!showHourPicker_);
    hourList_->setVisible(showHourPicker_);
    minuteBox_->setVisible(!showMinutePicker_);
    minuteList_->setVisible(showMinutePicker_);
    removeButton_->setVisible(existing);
    closeSource_->setVisible(!existing);
    if (closeSource_->isChecked() != model_.closeReminderSourceWindow()) {
        const QSignalBlocker quiet(closeSource_);
        closeSource_->setChecked(model_.closeReminderSourceWindow());
    }
    saveButton_->setText(!existing && model_.closeReminderSourceWindow() ? QStringLiteral("Save and Close")
                                                                         : QStringLiteral("Save"));
    saveButton_->setEnabled(!saving_);
    notes_->refresh(QString::fromStdString(model_.reminder().notes), QStringLiteral("Notes"));
}

void ReminderCreationView::keyPressEvent(QKeyEvent* event) {
    const bool hours = showHourPicker_;
    if (!(hours || showMinutePicker_) || event->text().size() != 1 || !event->text()[0].isDigit()) {
        typedTime_.clear();
        QWidget::keyPressEvent(event);
        return;
    }
    typedTime_ += event->text();
    const int value = typedTime_.toInt();
    const int count = hours ? 24 : 60;
    // Two digits, or one that no second digit could extend ("3" of hours).
    if (typedTime_.size() < 2 && value * 10 < count) return;
    typedTime_.clear();
    if (value >= count) return;
    hours ? chooseHour(value) : chooseMinute(value);
}

void ReminderCreationView::openDatePicker() {
    showDatePicker_ = true;
    showHourPicker_ = false;
    showMinutePicker_ = false;
    refresh();
}

void ReminderCreationView::toggleHourPicker() {
    typedTime_.clear();
    showHourPicker_ = !showHourPicker_;
    // The keys go to this view while a list is open.
    if (showHourPicker_) setFocus(Qt::OtherFocusReason);
    if (showHourPicker_) showDatePicker_ = showMinutePicker_ = false;
    refresh();
}

void ReminderCreationView::toggleMinutePicker() {
    typedTime_.clear();
    showMinutePicker_ = !showMinutePicker_;
    if (showMinutePicker_) setFocus(Qt::OtherFocusReason);
    if (showMinutePicker_) showDatePicker_ = showHourPicker_ = false;
    refresh();
}

void ReminderCreationView::chooseHour(int hour) {
    model_.setReminderHour(hour);
    showHourPicker_ = false;
    refresh();
}

void ReminderCreationView::chooseMinute(int minute) {
    model_.setReminderMinute(minute);
    showMinutePicker_ = false;
    refresh();
}

void ReminderCreationView::reminderDateDidChange() {
    if (!showDatePicker_) return;
    if (!model_.reminder().id) {
        showDatePicker_ = false;
        refresh();
        return;
    }
    // A saved reminder moves to the new day at once.
    QTimer::singleShot(0, this, [this] {
        saving_ = true;
        refresh();
        QPointer<ReminderCreationView> self(this);
        model_.saveReminder([self](std::optional<std::string> error) {
            if (self) self->finishSave(error, false);
        });
    });
}

void ReminderCreationView::save() {
    if (saving_) return;
    saving_ = true;
    message_->hide();
    refresh();
    const bool closeSource = model_.closeReminderSourceWindow();
    QPointer<ReminderCreationView> self(this);
    model_.saveReminder([self, closeSource](std::optional<std::string> error) {
        if (self) self->finishSave(error, closeSource);
    });
}

void ReminderCreationView::saveEdits() {
    if (saving_) return;
    saving_ = true;
    message_->hide();
    refresh();
    QPointer<ReminderCreationView> self(this);
    model_.saveEdits([self](std::optional<std::string> error) {
        if (self) self->finishSave(error, false);
    });
}

void ReminderCreationView::finishSave(const std::optional<std::string>& error, bool closeSource) {
    saving_ = false;
    if (error) {
        // The reminder stays on screen: nothing was stored.
        message_->setText(
            QStringLiteral("The reminder was not saved: %1").arg(QString::fromStdString(*error)));
        message_->show();
        refresh();
        return;
    }
    // Only after the reminder is stored: a failed save keeps the window
    // the user may still need.
    if (const auto& window = model_.reminder().window; closeSource && window) {
        if (!platform::closeWindowOwnedBy(std::uint32_t(window->number),
                                          QString::fromStdString(window->bundleId)))
            qCInfo(reminderCreationLog, "Error closing window: %s",
                   "the window is gone or belongs to another application now");
    }
    if (host_.close) host_.close();
}

void ReminderCreationView::confirmRemove() {
    if (runModalAlert("Remove this remider?", {"Yes", "No"}) != firstButtonReturn) return;
    QPointer<RemindersViewModel> model(&model_);
    model_.remove([model] {
        if (model) model->reload();
    });
    model_.setSelectedAction(RemindersViewModel::Action::reminders);
}

}  // namespace tavrinox
