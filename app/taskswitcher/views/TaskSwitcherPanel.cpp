#include "TaskSwitcherPanel.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "config/AppConfig.h"
#include "recorderlink/RecorderStatus.h"
#include "settings/views/SettingsRows.h"
#include "ui/Buttons.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

struct TaskLook {
    SwitcherSymbol symbol;
    const char* label;
    const char* hint;
};

TaskLook taskLook(SwitcherTask task) {
    switch (task) {
        case SwitcherTask::ask:
            return {SwitcherSymbol::ask, "ASK",
                    "Magic happens when you ask questions about anything that was captured by Pilvar."};
        case SwitcherTask::search:
            return {SwitcherSymbol::search, "SEARCH",
                    "Search for exact keywords in captured frames or transcriptions, then pull up those "
                    "moments."};
        case SwitcherTask::view:
        case SwitcherTask::none:
            break;
    }
    return {SwitcherSymbol::view, "VIEW",
            "View your history, browse through your timeline, mnemix or fast forward through your days, pick "
            "up where you left off, never forget a moment."};
}

AppConfig::Shortcut taskShortcut(const AppConfig& config, SwitcherTask task) {
    switch (task) {
        case SwitcherTask::ask:
            return config.chatShortcut();
        case SwitcherTask::search:
            return config.searchShortcut();
        case SwitcherTask::view:
            return config.mnemixShortcut();
        case SwitcherTask::none:
            break;
    }
    return std::nullopt;
}

const QColor hintGrey(150, 150, 156);

QFrame* divider(QFrame::Shape shape, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setStyleSheet("color: rgba(255,255,255,40);");
    return line;
}

// A drawn symbol in a fixed box.
class SymbolView : public QWidget {
public:
    SymbolView(SwitcherSymbol symbol, QSize size, QColor color, QWidget* parent)
        : QWidget(parent), symbol_(symbol), color_(color) {
        setFixedSize(size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintSwitcherSymbol(p, symbol_, QRectF(rect()), color_);
    }

private:
    const SwitcherSymbol symbol_;
    const QColor color_;
};

// A capture or record row: the symbol, lit with the accent while the
// pointer is on the row, and the switch at the trailing end.
class ToggleRow : public QWidget {
public:
    ToggleRow(SwitcherSymbol symbol, QWidget* parent) : QWidget(parent), symbol_(symbol) {
        setMouseTracking(true);
        setMinimumHeight(28);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, (height() - 24) / 2.0, 32, 24);
        paintSwitcherSymbol(p, symbol_, box, hovered_ ? accentGradient(box) : QBrush(QColor(225, 225, 230)));
    }
    void enterEvent(QEnterEvent*) override {
        hovered_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hovered_ = false;
        update();
    }

private:
    const SwitcherSymbol symbol_;
    bool hovered_ = false;
};

// The hint's looping animation, painted (a stand-in for vector
// animations), played at twice its normal pace: the chat filling, the
// lens going along the text, the play head going along the day, the
// toggles turning on.
class HintAnimation : public QWidget {
public:
    enum class Kind { ask, search, view, toggles };
    static constexpr int normalMilliseconds = 3000;

    HintAnimation(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
        setObjectName("hintAnimation");
        setFixedHeight(110);
        auto* animation = new QVariantAnimation(this);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setDuration(normalMilliseconds / 2);
        animation->setLoopCount(-1);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            t_ = value.toDouble();
            update();
        });
        animation->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(16, 12, -16, -12);
        const QColor dim(90, 90, 98);
        switch (kind_) {
            case Kind::ask:
                for (int i = 0; i < 3; ++i) {
                    const double shown = std::clamp(t_ * 4 - i, 0.0, 1.0);
                    if (shown <= 0) continue;
                    const bool mine = i % 2 == 1;
                    const QRectF bubble(mine ? area.right() - 170 : area.left(), area.top() + i * 29, 170,
                                        24);
                    p.setOpacity(shown);
                    p.setPen(Qt::NoPen);
                    p.setBrush(mine ? accentGradient(bubble) : QBrush(dim));
                    p.drawRoundedRect(bubble, 10, 10);
                }
                break;
            case Kind::search: {
                p.setPen(Qt::NoPen);
                const double lensX = area.left() + t_ * area.width();
                for (int i = 0; i < 4; ++i) {
                    const QRectF line(area.left(), area.top() + 8 + i * 22,
                                      area.width() * (i % 2 ? 0.7 : 0.95), 8);
                    const bool found = i == 1 && lensX > line.left() + 60;
                    p.setBrush(found ? accentGradient(line) : QBrush(dim));
                    p.drawRoundedRect(line, 4, 4);
                }
                paintSwitcherSymbol(p, SwitcherSymbol::search, QRectF(lensX - 20, area.top() + 18, 40, 40),
                                    QColor(225, 225, 230));
                break;
            }
            case Kind::view: {
                const double y = area.bottom() - 14;
                p.setPen(QPen(dim, 2));
                p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
                for (int i = 0; i <= 12; ++i) {
                    const double x = area.left() + i * area.width() / 12;
                    p.drawLine(QPointF(x, y - (i % 3 ? 4 : 8)), QPointF(x, y));
                }
                p.setPen(Qt::NoPen);
                for (int i = 0; i < 4; ++i) {
                    const QRectF frame(area.left() + i * 76 - std::fmod(t_ * 76 * 4, 76), area.top(), 66, 44);
                    if (frame.right() < area.left() || frame.left() > area.right()) continue;
                    p.setBrush(dim);
                    p.drawRoundedRect(frame.intersected(area), 4, 4);
                }
                const double head = area.left() + t_ * area.width();
                const QRectF playhead(head - 2, area.top() + 50, 4, y - area.top() - 44);
                p.setBrush(accentGradient(playhead));
                p.drawRoundedRect(playhead, 2, 2);
                break;
            }
            case Kind::toggles:
                for (int i = 0; i < 2; ++i) {
                    const double top = area.top() + 14 + i * 44;
                    paintSwitcherSymbol(p, i ? SwitcherSymbol::mic : SwitcherSymbol::display,
                                        QRectF(area.left() + 60, top, 36, 28), QColor(225, 225, 230));
                    const bool on = t_ > 0.25 + i * 0.3;
                    const QRectF track(area.right() - 120, top + 4, 40, 20);
                    p.setPen(Qt::NoPen);
                    p.setBrush(on ? QColor(67, 181, 250) : QColor(90, 90, 100));
                    p.drawRoundedRect(track, 10, 10);
                    p.setBrush(Qt::white);
                    p.drawEllipse(
                        QRectF(on ? track.right() - 18 : track.left() + 2, track.top() + 2, 16, 16));
                }
                break;
        }
    }

private:
    const Kind kind_;
    double t_ = 0;
};

HintAnimation::Kind animationOf(SwitcherTask task) {
    switch (task) {
        case SwitcherTask::ask:
            return HintAnimation::Kind::ask;
        case SwitcherTask::search:
            return HintAnimation::Kind::search;
        case SwitcherTask::view:
        case SwitcherTask::none:
            break;
    }
    return HintAnimation::Kind::view;
}

// A hint card's row: symbol, label, the keyboard mark and the hot key as a
// link that opens the settings' shortcuts.
QWidget* hintRow(SwitcherSymbol symbol, const QString& label, const AppConfig::Shortcut& shortcut,
                 std::function<void()> link, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setSpacing(4);
    layout->addWidget(new SymbolView(symbol, {18, 18}, hintGrey, row));
    auto* name = new QLabel(label, row);
    name->setFont(systemFont(12, QFont::Black));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(hintGrey.name()));
    layout->addWidget(name);
    layout->addStretch();
    layout->addWidget(new SymbolView(SwitcherSymbol::keyboard, {22, 16}, hintGrey, row));
    auto* key = new CleanClickableButton(row);
    key->setObjectName("shortcutLink");
    key->setTextFont(systemFont(15, QFont::Medium));
    key->setTextColor(QColor(64, 176, 255));
    key->setHoveredTextColor(QColor(120, 200, 255));
    key->setTitle(QString::fromStdString(shortcutName(shortcut)));
    key->setFocusPolicy(Qt::NoFocus);
    QObject::connect(key, &QAbstractButton::clicked, row, std::move(link));
    layout->addWidget(key);
    return row;
}

QLabel* hintText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName("hintText");
    label->setWordWrap(true);
    label->setFont(systemFont(16));
    label->setStyleSheet("color: rgb(235,235,240);");
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    label->setContentsMargins(10, 0, 10, 10);
    return label;
}

}  // namespace

QBrush accentGradient(const QRectF& box) {
    QLinearGradient gradient(box.bottomLeft(), box.topRight());
    gradient.setColorAt(0, TaskSwitcherPanel::accentStart);
    gradient.setColorAt(1, TaskSwitcherPanel::accentEnd);
    return QBrush(gradient);
}

void paintSwitcherSymbol(QPainter& p, SwitcherSymbol symbol, const QRectF& box, const QBrush& brush) {
    const double side = std::min(box.width(), box.height());
    const QPointF c = box.center();
    const double r = side / 2;
    p.save();
    const QPen stroke(brush, std::max(1.5, side * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol) {
        case SwitcherSymbol::ask:
        case SwitcherSymbol::search:
        case SwitcherSymbol::view: {
            // A filled disc with the task's mark cut out of it.
            QPainterPath disc;
            disc.addEllipse(c, r, r);
            QPainterPath mark;
            if (symbol == SwitcherSymbol::ask) {
                mark.addRoundedRect(QRectF(c.x() - r * 0.5, c.y() - r * 0.4, r, r * 0.65), r * 0.2, r * 0.2);
                QPolygonF tail;
                tail << QPointF(c.x() + r * 0.15, c.y() + r * 0.2)
                     << QPointF(c.x() + r * 0.45, c.y() + r * 0.5)
                     << QPointF(c.x() + r * 0.4, c.y() + r * 0.15);
                mark.addPolygon(tail);
            } else if (symbol == SwitcherSymbol::search) {
                QPainterPath lens;
                lens.addEllipse(QPointF(c.x() - r * 0.1, c.y() - r * 0.1), r * 0.38, r * 0.38);
                QPainterPath hole;
                hole.addEllipse(QPointF(c.x() - r * 0.1, c.y() - r * 0.1), r * 0.24, r * 0.24);
                QPainterPath handle;
                handle.moveTo(c.x() + r * 0.15, c.y() + r * 0.1);
                handle.lineTo(c.x() + r * 0.5, c.y() + r * 0.45);
                QPainterPathStroker stroker;
                stroker.setWidth(r * 0.16);
                stroker.setCapStyle(Qt::RoundCap);
                mark = lens.subtracted(hole).united(stroker.createStroke(handle));
            } else {
                for (double dx : {-0.45, 0.0}) {
                    QPolygonF arrow;
                    arrow << QPointF(c.x() + r * (dx + 0.45), c.y() - r * 0.35)
                          << QPointF(c.x() + r * dx, c.y())
                          << QPointF(c.x() + r * (dx + 0.45), c.y() + r * 0.35);
                    mark.addPolygon(arrow);
                    mark.closeSubpath();
                }
            }
            mark.setFillRule(Qt::WindingFill);
            p.fillPath(disc.subtracted(mark.simplified()), brush);
            break;
        }
        case SwitcherSymbol::gear: {
            p.setPen(Qt::NoPen);
            QPainterPath gear;
            gear.addEllipse(c, r * 0.68, r * 0.68);
            for (int i = 0; i < 8; ++i) {
                QPainterPath tooth;
                tooth.addRoundedRect(QRectF(-r * 0.14, -r, r * 0.28, r * 0.5), r * 0.06, r * 0.06);
                QTransform t;
                t.translate(c.x(), c.y());
                t.rotate(i * 45);
                gear = gear.united(t.map(tooth));
            }
            QPainterPath hole;
            hole.addEllipse(c, r * 0.3, r * 0.3);
            p.fillPath(gear.subtracted(hole), brush);
            break;
        }
        case SwitcherSymbol::support: {
            p.setPen(stroke);
            p.setBrush(Qt::NoBrush);
            const QRectF bubble(c.x() - r * 0.9, c.y() - r * 0.8, r * 1.8, r * 1.3);
            p.drawRoundedRect(bubble, r * 0.3, r * 0.3);
            p.drawLine(QPointF(c.x() - r * 0.45, bubble.bottom()),
                       QPointF(c.x() - r * 0.7, c.y() + r * 0.85));
            QFont font = systemFont(side * 0.45, QFont::Bold);
            font.setPixelSize(int(side * 0.55));
            p.setFont(font);
            p.drawText(bubble, Qt::AlignCenter, "?");
            break;
        }
        case SwitcherSymbol::display: {
            p.setPen(stroke);
            p.setBrush(Qt::NoBrush);
            const QRectF screen(box.left() + side * 0.05, c.y() - r * 0.75, box.width() - side * 0.1,
                                r * 1.25);
            p.drawRoundedRect(screen, side * 0.08, side * 0.08);
            p.drawLine(QPointF(c.x() - r * 0.35, c.y() + r * 0.85),
                       QPointF(c.x() + r * 0.35, c.y() + r * 0.85));
            break;
        }
        case SwitcherSymbol::mic: {
            p.setPen(Qt::NoPen);
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(c.x() - r * 0.28, c.y() - r * 0.95, r * 0.56, r * 1.2), r * 0.28,
                                   r * 0.28);
            p.fillPath(capsule, brush);
            p.setPen(stroke);
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(c.x() - r * 0.55, c.y() - r * 0.55, r * 1.1, r * 1.05), 180 * 16, 180 * 16);
            p.drawLine(QPointF(c.x(), c.y() + r * 0.5), QPointF(c.x(), c.y() + r * 0.9));
            break;
        }
        case SwitcherSymbol::keyboard: {
            p.setPen(QPen(brush, 1.2));
            p.setBrush(Qt::NoBrush);
            const QRectF body = box.adjusted(1, 2, -1, -2);
            p.drawRoundedRect(body, 2, 2);
            p.setPen(Qt::NoPen);
            p.setBrush(brush);
            for (int row = 0; row < 2; ++row)
                for (int col = 0; col < 5; ++col)
                    p.drawRect(QRectF(body.left() + 2.5 + col * (body.width() - 5) / 5.0,
                                      body.top() + 2.5 + row * 3.5, 1.6, 1.6));
            p.drawRect(
                QRectF(body.left() + body.width() * 0.25, body.bottom() - 3.5, body.width() * 0.5, 1.5));
            break;
        }
    }
    p.restore();
}

TaskTile::TaskTile(TaskSwitcher& switcher, SwitcherTask task, QWidget* parent)
    : QWidget(parent), switcher_(switcher), task_(task) {
    setMouseTracking(true);
    // 80 by 80 and 20 around.
    setFixedSize(120, 120);
}

void TaskTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool active = switcher_.activeTask() == task_;
    const QBrush gradient = accentGradient(QRectF(rect()));
    if (active) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 12, 12);
        p.setPen(QPen(gradient, 6));
        p.drawPath(ring);
    }
    const TaskLook look = taskLook(task_);
    const QBrush fill = active ? gradient : QBrush(QColor(225, 225, 230));
    paintSwitcherSymbol(p, look.symbol, QRectF(30, 20, 60, 60), fill);
    p.setPen(QPen(fill, 1));
    p.setFont(systemFont(13, QFont::Medium));
    p.drawText(QRectF(0, 82, width(), 20), Qt::AlignCenter, look.label);
}

void TaskTile::enterEvent(QEnterEvent*) {
    if (switcher_.disabled()) return;
    switcher_.restartAutoDismiss();
    switcher_.selectTask(task_);
}

SwitcherSymbolButton::SwitcherSymbolButton(SwitcherSymbol symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setFixedSize(sizeHint());
    // The keys stay with the panel.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void SwitcherSymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(6, 6, -6, -6);
    paintSwitcherSymbol(p, symbol_, box, hovered_ ? accentGradient(box) : QBrush(QColor(225, 225, 230)));
}

void SwitcherSymbolButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void SwitcherSymbolButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

HoverColumn::HoverColumn(std::function<void(bool)> hover, QWidget* parent)
    : QWidget(parent), hover_(std::move(hover)) {
    setMouseTracking(true);
}

void HoverColumn::enterEvent(QEnterEvent*) {
    hover_(true);
}

void HoverColumn::leaveEvent(QEvent*) {
    hover_(false);
}

SwitcherHintCard::SwitcherHintCard(TaskSwitcher& switcher, QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint), switcher_(switcher) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setMouseTracking(true);
    setFixedWidth(cardWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
}

void SwitcherHintCard::paintEvent(QPaintEvent*) {
    // Dark grey fading in downwards; without a compositor it lies on black.
    QPainter p(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(16, 16, 18));
    gradient.setColorAt(1, QColor(34, 34, 38));
    p.fillRect(rect(), gradient);
    p.setPen(QColor(255, 255, 255, 48));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void SwitcherHintCard::enterEvent(QEnterEvent*) {
    switcher_.setSwitcherHovered(true);
    switcher_.restartAutoDismiss();
}

void SwitcherHintCard::leaveEvent(QEvent*) {
    switcher_.setSwitcherHovered(false);
    switcher_.restartAutoDismiss();
}

TaskSwitcherPanel::TaskSwitcherPanel(TaskSwitcher& switcher)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), switcher_(switcher) {
    setObjectName("taskSwitcher");
    setWindowTitle("Pilvar task switcher");
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    int i = 0;
    for (auto task : {SwitcherTask::ask, SwitcherTask::search, SwitcherTask::view}) {
        tiles_[i] = new TaskTile(switcher_, task, this);
        tiles_[i]->setObjectName(QString::fromUtf8(rawValue(task).data()));
        row->addWidget(tiles_[i++]);
    }
    row->addWidget(divider(QFrame::VLine, this));

    // Settings and support; the pointer there selects nothing.
    auto* buttons = new HoverColumn(
        [this](bool inside) {
            if (!inside || switcher_.disabled()) return;
            switcher_.restartAutoDismiss();
            switcher_.selectTask(SwitcherTask::none);
        },
        this);
    auto* buttonStack = new QVBoxLayout(buttons);
    buttonStack->setContentsMargins(0, 0, 0, 0);
    settings_ = new SwitcherSymbolButton(SwitcherSymbol::gear, buttons);
    settings_->setObjectName("settings");
    support_ = new SwitcherSymbolButton(SwitcherSymbol::support, buttons);
    support_->setObjectName("support");
    buttonStack->addStretch();
    buttonStack->addWidget(settings_);
    buttonStack->addStretch();
    buttonStack->addWidget(support_);
    buttonStack->addStretch();
    connect(settings_, &QAbstractButton::clicked, this, [this] { switcher_.openSettings(std::nullopt); });
    connect(support_, &QAbstractButton::clicked, this, [this] { switcher_.requestSupport(); });
    row->addWidget(buttons);
    row->addWidget(divider(QFrame::VLine, this));

    toggles_ = new HoverColumn(
        [this](bool inside) {
            if (switcher_.disabled()) return;
            togglesHover_ = inside;
            if (inside) {
                switcher_.restartAutoDismiss();
                switcher_.selectTask(SwitcherTask::none);
            }
            placeHints();
        },
        this);
    toggles_->setObjectName("toggles");
    toggles_->setFixedWidth(116);
    auto* toggleStack = new QVBoxLayout(toggles_);
    toggleStack->setContentsMargins(12, 12, 12, 12);
    toggleStack->addStretch();
    toggleStack->addWidget(makeToggleRow(SwitcherSymbol::display, capture_));
    toggleStack->addSpacing(12);
    toggleStack->addWidget(makeToggleRow(SwitcherSymbol::mic, record_));
    toggleStack->addStretch();
    capture_->setObjectName("capture");
    record_->setObjectName("record");
    row->addWidget(toggles_);

    // The toggles start as the recorder is and follow it; what only mirrors
    // it sends nothing back (the switcher compares with the status).
    RecorderStatus& status = switcher_.recorderStatus();
    capture_->setChecked(!switcher_.config().recordingPaused());
    record_->setChecked(status.isAudioRecording());
    connect(capture_, &QAbstractButton::toggled, this, [this](bool on) { switcher_.captureToggled(on); });
    connect(record_, &QAbstractButton::toggled, this, [this](bool on) { switcher_.recordToggled(on); });
    connect(&status, &RecorderStatus::isScreenRecordingChanged, this, [this](bool on) {
        if (capture_->isChecked() != on) capture_->setChecked(on);
    });
    connect(&status, &RecorderStatus::isAudioRecordingChanged, this, [this](bool on) {
        if (record_->isChecked() != on) record_->setChecked(on);
    });
    adjustSize();
}

TaskSwitcherPanel::~TaskSwitcherPanel() {
    // At once: a card left for later would still call the switcher.
    delete taskHint_.data();
    delete togglesHint_.data();
}

QWidget* TaskSwitcherPanel::makeToggleRow(SwitcherSymbol symbol, SettingsSwitch*& toggle) {
    auto* rowWidget = new ToggleRow(symbol, toggles_);
    auto* layout = new QHBoxLayout(rowWidget);
    layout->setContentsMargins(40, 0, 14, 0);
    layout->addStretch();
    toggle = new SettingsSwitch(rowWidget);
    toggle->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(toggle);
    return rowWidget;
}

void TaskSwitcherPanel::showCentred() {
    if (!isVisible()) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->geometry().center() - rect().center());
        rekeyed_ = false;
    }
    setWindowOpacity(1);
    show();
    raise();
    activateWindow();
}

void TaskSwitcherPanel::refresh() {
    for (auto* tile : tiles_) tile->update();
    placeHints();
}

void TaskSwitcherPanel::placeHints() {
    const bool hints = isVisible() && switcher_.config().taskSwitcherHints();
    // The selected tile's hint, below it; it follows the selection.
    const SwitcherTask task = taskHintShown_ ? switcher_.activeTask() : SwitcherTask::none;
    if (!hints || task == SwitcherTask::none || taskHintFor_ != task) {
        closeHint(taskHint_);
        taskHintFor_ = SwitcherTask::none;
    }
    if (hints && task != SwitcherTask::none && !taskHint_) {
        auto* card = new SwitcherHintCard(switcher_);
        card->setObjectName("taskHint");
        const TaskLook look = taskLook(task);
        card->layout()->addWidget(new HintAnimation(animationOf(task), card));
        card->layout()->addWidget(divider(QFrame::HLine, card));
        card->layout()->addWidget(hintRow(
            look.symbol, look.label, taskShortcut(switcher_.config(), task),
            [this] {
                switcher_.selectTask(SwitcherTask::none);
                QTimer::singleShot(0, this, [this] {
                    switcher_.dismissTaskSwitcher();
                    QTimer::singleShot(0, this,
                                       [this] { switcher_.openSettings(SettingsGroup::ID::shortcuts); });
                });
            },
            card));
        card->layout()->addWidget(hintText(look.hint, card));
        card->adjustSize();
        placeCard(*card, *tiles_[static_cast<int>(task) - 1]);
        card->show();
        taskHint_ = card;
        taskHintFor_ = task;
    }
    // The toggles' hint, while the pointer is on them.
    if (!hints || !togglesHover_) {
        closeHint(togglesHint_);
        return;
    }
    if (togglesHint_) return;
    auto* card = new SwitcherHintCard(switcher_);
    card->setObjectName("togglesHint");
    const auto link = [this] { switcher_.openSettings(SettingsGroup::ID::shortcuts); };
    card->layout()->addWidget(new HintAnimation(HintAnimation::Kind::toggles, card));
    card->layout()->addWidget(divider(QFrame::HLine, card));
    card->layout()->addWidget(
        hintRow(SwitcherSymbol::display, tr("CAPTURE"), switcher_.config().pauseShortcut(), link, card));
    card->layout()->addWidget(hintText(
        tr("This is capturing anything you see in frames and storing it on your timeline locally."), card));
    card->layout()->addWidget(
        hintRow(SwitcherSymbol::mic, tr("RECORD"), switcher_.config().captureShortcut(), link, card));
    card->layout()->addWidget(hintText(
        tr("Turn it on to capture meetings, it automatically transcribes and adds it to your timeline."),
        card));
    card->adjustSize();
    placeCard(*card, *toggles_);
    card->show();
    togglesHint_ = card;
}

void TaskSwitcherPanel::placeCard(QWidget& card, const QWidget& anchor) const {
    const QPoint below = anchor.mapToGlobal(QPoint(anchor.width() / 2, anchor.height()));
    QRect frame(QPoint(below.x() - card.width() / 2, below.y() + 16), card.size());
    if (keepClear_ && frame.intersects(*keepClear_)) frame.moveBottom(mapToGlobal(QPoint(0, 0)).y() - 16);
    card.move(frame.topLeft());
}

void TaskSwitcherPanel::keepHintsClear(std::optional<QRect> callout, bool taskHint) {
    keepClear_ = callout;
    taskHintShown_ = taskHint;
    // Placed again at once: a card up now may cover the new callout.
    closeHints();
    placeHints();
}

bool TaskSwitcherPanel::holds(const QPoint& global) const {
    const QWidget* windows[] = {this, taskHint_.data(), togglesHint_.data()};
    for (const QWidget* window : windows)
        if (window && window->isVisible() && window->frameGeometry().contains(global)) return true;
    return false;
}

void TaskSwitcherPanel::closeHint(QPointer<QWidget>& hint) {
    // Closed cards are deleted later: forget them now.
    if (QWidget* card = std::exchange(hint, nullptr)) card->close();
}

void TaskSwitcherPanel::closeHints() {
    closeHint(taskHint_);
    closeHint(togglesHint_);
    taskHintFor_ = SwitcherTask::none;
}

void TaskSwitcherPanel::startFade(double seconds) {
    if (!fade_) fade_ = new QPropertyAnimation(this, "windowOpacity", this);
    fade_->stop();
    fade_->setDuration(int(seconds * 1000));
    fade_->setStartValue(1.0);
    fade_->setEndValue(0.0);
    fade_->start();
}

void TaskSwitcherPanel::paintEvent(QPaintEvent*) {
    // The dark glass: a translucent fill, as a blur needs a compositor.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(24, 24, 28, 235));
    p.drawRoundedRect(QRectF(rect()), 9, 9);
}

bool TaskSwitcherPanel::event(QEvent* event) {
    // Tab and Shift-Tab are ours, not focus moves.
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

void TaskSwitcherPanel::keyPressEvent(QKeyEvent* event) {
    if (switcher_.disabled()) return QWidget::keyPressEvent(event);
    switch (switcherKeyAction(event->key(), event->modifiers(), false)) {
        case SwitcherKeyAction::confirm:
            switcher_.closeTaskSwitcher();
            return;
        case SwitcherKeyAction::cycleForward:
            switcher_.restartAutoDismiss();
            switcher_.cycleTask(false);
            return;
        case SwitcherKeyAction::cycleBackward:
            switcher_.restartAutoDismiss();
            switcher_.cycleTask(true);
            return;
        case SwitcherKeyAction::dismiss:
            switcher_.dismissTaskSwitcher();
            return;
        case SwitcherKeyAction::none:
            break;
    }
    QWidget::keyPressEvent(event);
}

void TaskSwitcherPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        !switcher_.disabled() && switcher_.activeTask() != SwitcherTask::none) {
        switcher_.closeTaskSwitcher();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TaskSwitcherPanel::enterEvent(QEnterEvent*) {
    switcher_.setSwitcherHovered(true);
    switcher_.restartAutoDismiss();
}

void TaskSwitcherPanel::leaveEvent(QEvent*) {
    switcher_.setSwitcherHovered(false);
    switcher_.restartAutoDismiss();
}

void TaskSwitcherPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    closeHints();
    togglesHover_ = false;
}

void TaskSwitcherPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isVisible() || isActiveWindow()) return;
    // Another window took the keyboard: take it back, once per show, so a
    // window manager that refuses (or a program that insists) cannot make
    // this loop. Clicks and keys elsewhere dismiss through the global watch.
    if (!rekeyed_) {
        rekeyed_ = true;
        activateWindow();
    }
}

}  // namespace tavrinox
