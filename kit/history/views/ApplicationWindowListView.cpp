#include "history/views/ApplicationWindowListView.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <set>

#include "db/AppIcon.h"

namespace mnemix::history {

namespace {

QLabel* addLine(QVBoxLayout* layout, const std::string& text, const QColor& color, const QFont& font) {
    auto* label = new QLabel(QString::fromStdString(text));
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(label);
    return label;
}

QFont captionMono() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(std::max(7.0, QFont().pointSizeF() - 2));
    return f;
}

}  // namespace

// MARK: row

ApplicationWindowView::ApplicationWindowView(::ApplicationWindowPB window, const IconOfWindow& iconOfWindow,
                                             QWidget* parent)
    : QWidget(parent), window_(std::move(window)) {
    auto* row = new QHBoxLayout(this);
    auto* icon = new QLabel;
    const int side = 32;
    icon->setFixedSize(side, side);
    if (auto found = iconOfWindow ? iconOfWindow(window_.number()) : std::nullopt)
        icon->setPixmap(found->pixmap(side, side));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    lines_ = new QVBoxLayout;
    lines_->setSpacing(1);
    row->addLayout(lines_, 1);

    const bool active = history::isActiveWindow(window_);
    const QPalette palette;
    const QColor primary = palette.color(QPalette::Active, QPalette::WindowText);
    const QColor secondary = palette.color(QPalette::Disabled, QPalette::WindowText);
    const QColor color = active ? primary : secondary;

    addLine(lines_, windowSummaryLine(window_),
            window_.focus() ? palette.color(QPalette::Highlight) : primary, QFont());
    if (!window_.name().empty()) {
        QFont title;
        title.setPointSize(18);
        title.setBold(active);
        addLine(lines_, window_.name(), color, title);
    }
    if (window_.has_groupmsgopt() && !window_.groupmsgopt().empty()) {
        QFont italic;
        italic.setItalic(true);
        addLine(lines_, window_.groupmsgopt(), color, italic);
    }
    if (window_.has_documentopt() && !window_.documentopt().empty())
        addLine(lines_, window_.documentopt(), color, QFont());
    addLine(lines_, windowDatesLine(window_), color, captionMono());
    historyLine_ = addLine(lines_, windowHistoryLine(window_), color, captionMono());
    historyLine_->installEventFilter(this);
}

void ApplicationWindowView::setShowHistory(bool show) {
    if (show == showHistory_) return;
    showHistory_ = show;
    for (QLabel* label : listing_) delete label;
    listing_.clear();
    if (!show) return;
    const QColor color = history::isActiveWindow(window_)
                             ? QPalette().color(QPalette::Active, QPalette::WindowText)
                             : QPalette().color(QPalette::Disabled, QPalette::WindowText);
    for (const std::string& line : windowHistoryListing(window_))
        listing_.push_back(addLine(lines_, line, color, captionMono()));
}

QStringList ApplicationWindowView::lineTexts() const {
    QStringList out;
    for (int i = 0; i < lines_->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(lines_->itemAt(i)->widget())) out << label->text();
    return out;
}

bool ApplicationWindowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == historyLine_ && event->type() == QEvent::MouseButtonDblClick) {
        setShowHistory(!showHistory_);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// MARK: list

ApplicationWindowListView::ApplicationWindowListView(ApplicationWindowViewModel& model, QWidget* parent,
                                                     IconOfWindow iconOfWindow, LiveWindowOwnerLookup owner)
    : QWidget(parent),
      model_(model),
      iconOfWindow_(iconOfWindow ? std::move(iconOfWindow)
                                 : IconOfWindow([](std::uint32_t number) { return appIcon(number); })),
      owner_(owner ? std::move(owner) : systemLiveWindowOwner()) {
    auto* stack = new QVBoxLayout(this);

    auto* controls = new QHBoxLayout;
    hiddenToggle_ = new QLabel(hiddenToggleText(false));
    closedToggle_ = new QLabel(closedToggleText(false));
    search_ = new QLineEdit;
    search_->setPlaceholderText(QStringLiteral("Search"));
    for (QLabel* toggle : {hiddenToggle_, closedToggle_}) {
        toggle->setCursor(Qt::PointingHandCursor);
        toggle->installEventFilter(this);
        controls->addWidget(toggle);
    }
    controls->addWidget(search_, 1);
    stack->addLayout(controls);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    rowsLayout_ = new QVBoxLayout(content);
    rowsLayout_->addStretch(1);
    scroll->setWidget(content);
    stack->addWidget(scroll, 1);

    connect(search_, &QLineEdit::textChanged, this, [this] { reload(); });
    connect(&model_, &ApplicationWindowViewModel::windowsChanged, this, [this] { reload(); });
}

void ApplicationWindowListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.start();
    reload();
}

void ApplicationWindowListView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.stop();
}

bool ApplicationWindowListView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == hiddenToggle_) {
            showHidden_ = !showHidden_;
            hiddenToggle_->setText(hiddenToggleText(showHidden_));
            reload();
            return true;
        }
        if (watched == closedToggle_) {
            showClosed_ = !showClosed_;
            closedToggle_->setText(closedToggleText(showClosed_));
            reload();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ApplicationWindowListView::reload() {
    // Rows are keyed by dbID: an open listing stays open across changes.
    std::set<std::int64_t> open;
    for (ApplicationWindowView* row : rows_) {
        if (row->showHistory()) open.insert(row->window().dbid());
        delete row;
    }
    rows_.clear();
    int index = 0;
    for (const auto& window :
         listedWindows(model_.windows(), showHidden_, showClosed_, search_->text(), owner_)) {
        auto* row = new ApplicationWindowView(window, iconOfWindow_);
        rowsLayout_->insertWidget(index++, row);
        if (open.contains(window.dbid())) row->setShowHistory(true);
        rows_.push_back(row);
    }
}

}  // namespace mnemix::history
