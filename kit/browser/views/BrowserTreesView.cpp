#include "browser/views/BrowserTreesView.h"

#include <QEnterEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "browser/BrowserTreesViewModel.h"

namespace mnemix {

namespace {

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

QFont captionFont(QFont font) {
    font.setPointSizeF(std::max(font.pointSizeF() - 2, 7.0));
    return font;
}

QFont monospacedCaptionFont(const QFont& base) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(captionFont(base).pointSizeF());
    return font;
}

QFont boldFont(QFont font) {
    font.setBold(true);
    return font;
}

QFont titleFont(QFont font) {
    font.setPointSizeF(font.pointSizeF() * 1.6);
    return font;
}

QLabel* label(const QString& s, QWidget* parent) {
    auto* l = new QLabel(s, parent);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

}  // namespace

// MARK: HoverTextView

HoverTextView::HoverTextView(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    setHovering(false);
}

void HoverTextView::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QLabel::enterEvent(event);
}

void HoverTextView::leaveEvent(QEvent* event) {
    setHovering(false);
    QLabel::leaveEvent(event);
}

void HoverTextView::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void HoverTextView::setHovering(bool hovering) {
    QPalette p = palette();
    p.setColor(QPalette::Window, hovering ? QColor(Qt::yellow) : p.color(QPalette::Base));
    setPalette(p);
    setProperty("hovering", hovering);
}

// MARK: VisitView

VisitView::VisitView(BrowserTreesViewModel& model, std::int64_t id, QWidget* parent)
    : QWidget(parent), model_(model), id_(id), layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("visit-%1").arg(id));
    layout_->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void VisitView::refresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        rebuild();
    });
}

namespace {

constexpr char separator = '\x1f';

// Everything a block shows, in one text.
std::string blockText(BrowserTreesViewModel& model, std::int64_t id, const std::shared_ptr<Visit>& visit,
                      bool dumped, bool showHistory) {
    if (!visit) return "missing";
    const auto& r = visit->record();
    std::string text;
    for (const auto& related : visit->related()) text += related.display + separator;
    for (const std::string& part :
         {visit->timeRangeDescription() + " " + visit->transitionDescription(), r.title,
          std::string(r.hasFocus ? "bold" : "plain"), std::string(r.applicationWindowId ? "window" : "none"),
          visit->focusDescription(), visit->urlDescription(), model.focusSummary(r.webURLId)})
        text += part + separator;
    for (std::int64_t child : model.visitStore()->treeIds(id)) text += std::to_string(child) + separator;
    if (dumped) text += r.fieldListDescription() + separator;
    if (showHistory)
        for (const auto& line : visit->historyDescription()) text += line + separator;
    return text;
}

}  // namespace

void VisitView::rebuild() {
    const auto visit = model_.visit(id_);
    std::string shown = blockText(model_, id_, visit, dumped_, showHistory_);
    if (content_ && shown == shown_) return;
    shown_ = std::move(shown);
    if (content_) {
        layout_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* stack = new QVBoxLayout;
    stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addLayout(stack);
    row->addStretch(1);
    layout_->addWidget(content_);

    if (!visit) {
        stack->addWidget(label(QStringLiteral("id#%1 is not in the store").arg(id_), content_));
    } else {
        const auto& record = visit->record();
        const QFont mono = monospacedCaptionFont(font());

        auto* chips = new QHBoxLayout;
        chips->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        for (const auto& related : visit->related()) {
            auto* chip = new HoverTextView(text(related.display), content_);
            chip->setFont(mono);
            chip->setObjectName(QStringLiteral("related"));
            const std::int64_t target = related.id;
            connect(chip, &HoverTextView::clicked, this,
                    [this, target] { model_.setShowMode(ShowMode::ofVisit(target)); });
            chips->addWidget(chip);
        }
        stack->addLayout(chips);

        auto* times = new HoverTextView(
            text(visit->timeRangeDescription() + " " + visit->transitionDescription()), content_);
        times->setObjectName(QStringLiteral("times"));
        const Date created = record.createdAt;
        connect(times, &HoverTextView::clicked, this,
                [this, created] { model_.setShowMode(ShowMode::atDate(created)); });
        stack->addWidget(times);

        auto* title = label(text(record.title), content_);
        title->setObjectName(QStringLiteral("title"));
        QFont tf = titleFont(font());
        tf.setBold(record.hasFocus);
        title->setFont(tf);
        QPalette tp = title->palette();
        tp.setColor(QPalette::WindowText,
                    record.applicationWindowId ? palette().color(QPalette::WindowText) : QColor(Qt::red));
        title->setPalette(tp);
        stack->addWidget(title);

        auto* focus = new HoverTextView(text(visit->focusDescription()), content_);
        focus->setObjectName(QStringLiteral("focus"));
        connect(focus, &HoverTextView::clicked, this, [this] {
            showHistory_ = !showHistory_;
            refresh();
        });
        stack->addWidget(focus);

        auto* url = new HoverTextView(text(visit->urlDescription()), content_);
        url->setObjectName(QStringLiteral("url"));
        const std::int64_t urlId = record.webURLId;
        connect(url, &HoverTextView::clicked, this,
                [this, urlId] { model_.setShowMode(ShowMode::ofURL(urlId)); });
        stack->addWidget(url);

        stack->addWidget(label(text(model_.focusSummary(record.webURLId)), content_));

        QStringList children;
        for (std::int64_t id : model_.visitStore()->treeIds(id_)) children << QString::number(id);
        auto* tree =
            label(QStringLiteral("allChildren:[") + children.join(QStringLiteral(", ")) + "]", content_);
        tree->setObjectName(QStringLiteral("allChildren"));
        stack->addWidget(tree);

        auto* dump =
            new HoverTextView(dumped_ ? QStringLiteral("[hide]") : QStringLiteral("[show]"), content_);
        dump->setObjectName(QStringLiteral("dump"));
        connect(dump, &HoverTextView::clicked, this, [this] {
            dumped_ = !dumped_;
            refresh();
        });
        stack->addWidget(dump);
        if (dumped_) {
            auto* fields = label(text(record.fieldListDescription()), content_);
            fields->setObjectName(QStringLiteral("fields"));
            fields->setFont(mono);
            fields->setContentsMargins(8, 8, 8, 8);
            stack->addWidget(fields);
        }
        if (showHistory_) {
            for (const auto& line : visit->historyDescription()) {
                auto* l = label(text(line), content_);
                l->setObjectName(QStringLiteral("history"));
                l->setFont(mono);
                stack->addWidget(l);
            }
        }
    }
    auto* divider = new QFrame(content_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);
}

// MARK: BrowserTreesView

BrowserTreesView::BrowserTreesView(BrowserTreesViewModel& model, const QString& filterTerm, QWidget* parent)
    : QWidget(parent),
      model_(model),
      loading_(new QWidget(this)),
      loaded_(new QWidget(this)),
      modeLine_(new QLabel(loaded_)),
      modeButton_(new QPushButton(loaded_)),
      slider_(new QSlider(Qt::Horizontal, loaded_)),
      filter_(new QLineEdit(filterTerm, loaded_)),
      scroll_(new QScrollArea(loaded_)),
      list_(nullptr) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 10, 0, 0);
    root->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // While not loaded (also after a failed load).
    auto* waiting = new QVBoxLayout(loading_);
    waiting->setSpacing(8);
    auto* loadingText = new QLabel(QStringLiteral("Loading visits…"), loading_);
    loadingText->setFont(boldFont(font()));
    auto* patience = new QLabel(QStringLiteral("This may take a bit on large datasets."), loading_);
    patience->setFont(captionFont(font()));
    waiting->addWidget(loadingText);
    waiting->addWidget(patience);
    waiting->addStretch(1);
    root->addWidget(loading_);

    auto* rows = new QVBoxLayout(loaded_);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->setAlignment(Qt::AlignVCenter);
    modeLine_->setObjectName(QStringLiteral("mode"));
    modeLine_->setFont(boldFont(font()));
    header->addWidget(modeLine_);
    header->addStretch(1);
    modeButton_->setObjectName(QStringLiteral("modeButton"));
    header->addWidget(modeButton_);
    rows->addLayout(header);
    connect(modeButton_, &QPushButton::clicked, this, [this] {
        if (model_.showMode().kind == ShowMode::Case::now)
            model_.setShowMode(ShowMode::atDate(Date::now()));
        else
            model_.setShowMode(ShowMode::now());
    });

    slider_->setObjectName(QStringLiteral("dateSlider"));
    connect(slider_, &QSlider::valueChanged, this, &BrowserTreesView::sliderMoved);
    rows->addWidget(slider_);
    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setPlaceholderText(QStringLiteral("Filter"));
    // Typing stays in the field; Return hands the text to the model.
    connect(filter_, &QLineEdit::returnPressed, this,
            [this] { model_.setFilterTerm(filter_->text().toStdString()); });
    rows->addWidget(filter_);

    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* listWidget = new QWidget;
    listWidget->setObjectName(QStringLiteral("visitList"));
    QPalette white = listWidget->palette();
    white.setColor(QPalette::Window, Qt::white);
    listWidget->setPalette(white);
    listWidget->setAutoFillBackground(true);
    list_ = new QVBoxLayout(listWidget);
    // The blocks keep their full height (the scroll area grows instead);
    // the stretch takes what is left below them.
    list_->addStretch(1);
    scroll_->setWidget(listWidget);
    rows->addWidget(scroll_, 1);
    root->addWidget(loaded_, 1);

    connect(&model_, &BrowserTreesViewModel::objectWillChange, this, &BrowserTreesView::scheduleRefresh);
    refresh();
}

// A window restored or minimised by the window system does not count as
// coming on or leaving the screen.
void BrowserTreesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    model_.load();
    model_.setDoRecalc(true);
    model_.recalcDebouncer().call();
}

void BrowserTreesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    model_.setDoRecalc(false);
    model_.setShowMode(ShowMode::now());
}

// The notice comes before the change: draw once the change is made.
void BrowserTreesView::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        refresh();
    });
}

void BrowserTreesView::refresh() {
    const bool loaded = model_.loadState().kind == LoadState::Kind::loaded;
    loading_->setVisible(!loaded);
    loaded_->setVisible(loaded);
    if (!loaded) return;

    const ShowMode& mode = model_.showMode();
    modeLine_->setText(text("mode:" + mode.description() + " count:") +
                       QString::asprintf("%lld", static_cast<long long>(model_.visitCount())));
    const bool now = mode.kind == ShowMode::Case::now;
    modeButton_->setText(now ? QStringLiteral("Show date-slider") : QStringLiteral("x"));

    const bool dateMode = mode.kind == ShowMode::Case::date;
    slider_->setVisible(dateMode);
    filter_->setVisible(!dateMode);
    if (dateMode) {
        const auto [low, high] = model_.sliderRange();
        const QSignalBlocker quiet(slider_);
        slider_->setRange(0, static_cast<int>(std::clamp(std::floor(high - low), 0.0, 2147483647.0)));
        slider_->setValue(
            static_cast<int>(std::clamp(std::round(model_.sliderPos() - low), 0.0, 2147483647.0)));
    }

    // One block per listed id, kept while its id stays listed so its own
    // states survive; the others go.
    const auto& ids = model_.visitIds();
    std::map<std::int64_t, VisitView*> kept;
    for (auto& [id, view] : visitViews_) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
            kept.emplace(id, view);
        } else {
            list_->removeWidget(view);
            view->hide();
            view->deleteLater();
        }
    }
    visitViews_ = std::move(kept);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        VisitView*& view = visitViews_[ids[i]];
        if (!view)
            view = new VisitView(model_, ids[i], list_->parentWidget());
        else
            view->refresh();
        list_->removeWidget(view);
        list_->insertWidget(static_cast<int>(i), view);
    }
}

void BrowserTreesView::sliderMoved(int value) {
    model_.setSliderPos(model_.sliderRange().first + value);
}

}  // namespace mnemix
