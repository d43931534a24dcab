#include "search/SearchWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "analytics/Analytics.h"
#include "calls/CallDetailsModel.h"
#include "calls/CallsTimeline.h"
#include "common/Log.h"
#include "config/AppConfig.h"
#include "ui/DurationText.h"
#include "ui/ImageHelpers.h"
#include "ui/SliderMark.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

using mnemix::Date;

ThumbnailZoom thumbnailZoom(std::optional<QRectF> box) {
    if (!box) return {};
    const double w = box->width();
    const double zoom = w <= 0 ? 6.0 : std::min(6.0, std::max(1.0, 1.0 / (2.0 * w)));
    return {zoom, QPointF(box->center().x(), 1.0 - box->center().y())};
}

QRectF boxInPicture(const QRectF& windowBox, const QRectF& windowBounds, const QSizeF& pictureSize) {
    if (pictureSize.isEmpty()) return windowBox;
    const double width = windowBox.width() * windowBounds.width();
    const double height = windowBox.height() * windowBounds.height();
    const double left = windowBounds.x() + windowBox.x() * windowBounds.width();
    const double top = windowBounds.y() + (1.0 - windowBox.y() - windowBox.height()) * windowBounds.height();
    return QRectF(left / pictureSize.width(), 1.0 - (top + height) / pictureSize.height(),
                  width / pictureSize.width(), height / pictureSize.height());
}

std::vector<std::string> filteredApps(const std::vector<std::string>& all, const QString& filter) {
    const QString needle = filter.trimmed().toLower();
    std::vector<std::string> result;
    for (const auto& name : all)
        if (needle.isEmpty() || QString::fromStdString(name).toLower().contains(needle))
            result.push_back(name);
    return result;
}

QString formatCallDuration(double seconds) {
    return toDurationString(seconds);
}

namespace {

const QColor filterGreen(52, 199, 89);
const QColor filterRed(255, 59, 48);
const QColor filterSecondary(255, 255, 255, 140);

// The filter row's pictograms, drawn in code: the funnel lines in a circle
// (Apps), a clock (Date) and a waveform, struck through while off (Calls),
// the filled forms while a filter is on; an up and a down arrow (Sort) and
// lines of text under a magnifier (Mode), which have no state.
enum class FilterIcon { apps, date, calls, sort, mode };

QIcon filterIcon(FilterIcon kind, bool active) {
    constexpr int side = 18;
    return QIcon(drawnImage(side, [kind, active](QPainter& p) {
        const QRectF box(1.5, 1.5, side - 3, side - 3);
        const QColor colour = active ? filterGreen : QColor(Qt::white);
        switch (kind) {
            case FilterIcon::apps:
            case FilterIcon::date: {
                if (active) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(colour);
                    p.drawEllipse(box);
                } else {
                    p.setPen(QPen(colour, 1.4));
                    p.drawEllipse(box);
                }
                // The marks inside: knocked out of the filled disc.
                const QColor inner = active ? QColor(30, 30, 34) : colour;
                p.setPen(QPen(inner, 1.6, Qt::SolidLine, Qt::RoundCap));
                const QPointF c = box.center();
                if (kind == FilterIcon::apps) {
                    for (int i = 0; i < 3; ++i) {
                        const qreal half = 4.5 - 1.5 * i;
                        const qreal y = c.y() - 3 + 3 * i;
                        p.drawLine(QPointF(c.x() - half, y), QPointF(c.x() + half, y));
                    }
                } else {
                    p.drawLine(c, QPointF(c.x(), c.y() - 4.5));
                    p.drawLine(c, QPointF(c.x() + 3.5, c.y() + 1.5));
                }
                break;
            }
            case FilterIcon::sort: {
                p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawLine(QPointF(5.5, 3), QPointF(5.5, 15));
                p.drawPolyline(QPolygonF({QPointF(2.5, 6), QPointF(5.5, 3), QPointF(8.5, 6)}));
                p.drawLine(QPointF(12.5, 3), QPointF(12.5, 15));
                p.drawPolyline(QPolygonF({QPointF(9.5, 12), QPointF(12.5, 15), QPointF(15.5, 12)}));
                break;
            }
            case FilterIcon::mode: {
                p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(2, 3.5), QPointF(12, 3.5));
                p.drawLine(QPointF(2, 7.5), QPointF(8, 7.5));
                p.drawLine(QPointF(2, 11.5), QPointF(6, 11.5));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(QPointF(11.5, 11), 3.5, 3.5);
                p.drawLine(QPointF(14, 13.5), QPointF(16.5, 16));
                break;
            }
            case FilterIcon::calls: {
                const qreal heights[] = {4, 9, 13, 7, 11, 5};
                p.setPen(QPen(active ? filterGreen : filterSecondary, 1.8, Qt::SolidLine, Qt::RoundCap));
                for (int i = 0; i < 6; ++i) {
                    const qreal x = 2.5 + i * 2.6;
                    p.drawLine(QPointF(x, side / 2.0 - heights[i] / 2),
                               QPointF(x, side / 2.0 + heights[i] / 2));
                }
                if (!active) {
                    p.setPen(QPen(filterRed, 1.8, Qt::SolidLine, Qt::RoundCap));
                    p.drawLine(QPointF(2, 2), QPointF(side - 2, side - 2));
                }
                break;
            }
        }
    }));
}

QString callTitle(const mnemix::Call& call) {
    if (call.title && !call.title->empty()) return QString::fromStdString(*call.title);
    return call.isAudioCapture() ? QStringLiteral("Manual Capture") : QStringLiteral("Untitled");
}

QPushButton* filterButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(30);
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void setActiveLook(QPushButton* button, bool active, const QColor& text = Qt::white) {
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border-radius: 7px; padding: 0 12px; color: %2; }")
            .arg(active ? QStringLiteral("rgba(128,128,128,64)") : QStringLiteral("rgba(0,0,0,26)"),
                 text.name(QColor::HexArgb)));
}

QDateTime qDate(Date date) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.timeIntervalSince1970() * 1000.0));
}

Date fromQDate(const QDateTime& date) {
    return Date::fromTimeIntervalSince1970(static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0);
}

}  // namespace

// MARK: tiles

SearchResultTile::SearchResultTile(SearchResult result, SearchThumbnailLoader& thumbnails, QWidget* parent)
    : QFrame(parent), result_(std::move(result)), thumbnails_(thumbnails) {
    setMinimumWidth(10);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(190);
    if (auto frame = result_.frame()) {
        key_ = SearchThumbnailLoader::key(frame->frame);
        connect(&thumbnails_, &SearchThumbnailLoader::thumbnailChanged, this, [this](const QString& key) {
            if (key.toStdString() == key_) placePicture();
        });
    }
}

namespace {

constexpr int tileInfoHeight = 40;

// A tile's thumbnail at its drawn size, cut to the tile's rounded picture
// area (its parent clips only to a rectangle).
class ThumbnailPicture : public QWidget {
public:
    ThumbnailPicture(QImage image, QSizeF cell, QWidget* parent)
        : QWidget(parent), image_(std::move(image)), cell_(cell) {
        setObjectName("thumbnailPicture");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(image_.size());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipPath(roundedPath(QRectF(-QPointF(pos()), cell_), 8));
        p.drawImage(0, 0, image_);
    }

private:
    QImage image_;
    QSizeF cell_;
};

}  // namespace

void SearchResultTile::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    placePicture();
}

// The thumbnail fills the 4:3 cell magnified by the zoom about its centre,
// moved by its share so that the first text box lands in the middle.
void SearchResultTile::placePicture() {
    delete picture_;
    const auto* frame = result_.frame();
    auto* thumbnail = key_.empty() ? nullptr : thumbnails_.thumbnail(key_);
    if (!frame || !thumbnail || thumbnail->image.isNull()) return;
    const QSizeF cell(width(), height() - tileInfoHeight);
    std::optional<QRectF> box;
    // Boxes are read in the window's picture; the thumbnail is the whole
    // screen's.
    if (!frame->textBoxes.empty())
        box = frame->frame.bounds
                  ? boxInPicture(frame->textBoxes.front().bounds, *frame->frame.bounds,
                                 thumbnail->screen.isEmpty() ? thumbnail->image.size() : thumbnail->screen)
                  : frame->textBoxes.front().bounds;
    const ThumbnailZoom zoom = thumbnailZoom(box);
    const auto filled = resizedToFill(thumbnail->image, cell.width() * zoom.zoom, cell.height() * zoom.zoom);
    if (!filled) return;
    picture_ = new ThumbnailPicture(*filled, cell, this);
    picture_->move(
        QPointF((cell.width() - filled->width()) / 2, (cell.height() - filled->height()) / 2).toPoint());
    new PercentageOffset(picture_, 0.5 - zoom.anchor.x(), 0.5 - zoom.anchor.y());
    picture_->show();
}

void SearchResultTile::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    if (auto frame = result_.frame()) thumbnails_.loadThumbnail(frame->frame);
}

void SearchResultTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void SearchResultTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF picture(0, 0, width(), height() - tileInfoHeight);
    QPainterPath clip;
    clip.addRoundedRect(picture, 8, 8);
    p.fillPath(clip, QColor(0, 0, 0, 26));
    QFont caption = font();
    caption.setWeight(QFont::DemiBold);
    QFont footnote = font();
    footnote.setPointSizeF(font().pointSizeF() * 0.85);
    if (auto frame = result_.frame()) {
        // The app's icon leads the info row; the texts keep their place
        // without one.
        QRectF info(4, picture.bottom() + 4, width() - 8, 18);
        const QIcon icon = recordedApplicationIcon(frame->frame.bundleID, frame->frame.appName);
        if (!icon.isNull()) {
            icon.paint(&p, QRect(int(info.left()), int(info.top()) + 4, 28, 28));
            info.setLeft(info.left() + 32);
        }
        p.setPen(Qt::white);
        p.setFont(caption);
        p.drawText(info, Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(QString::fromStdString(searchTitle(frame->frame)),
                                              Qt::ElideRight, int(info.width())));
        p.setFont(footnote);
        p.setPen(QColor(255, 255, 255, 160));
        p.drawText(info.translated(0, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   searchResultDateText(frame->frame.date));
        return;
    }
    const auto& call = result_.transcription()->call;
    p.setPen(Qt::white);
    // The audio picture and the length, then a line per participant, the
    // whole centred in the tile.
    QFont title2 = font();
    title2.setPointSizeF(font().pointSizeF() * 1.3);
    const QFontMetricsF titleMetrics(title2);
    const QString duration = formatCallDuration(call.duration());
    QStringList people;
    if (call.participants)
        for (const auto& name : *call.participants) people << QString::fromStdString(name);
    const QFontMetricsF peopleMetrics(font());
    const double rowWidth = 18 + 6 + titleMetrics.horizontalAdvance(duration);
    const double top = picture.top() + 12;
    const double rowLeft = picture.center().x() - rowWidth / 2;
    const QImage audio = SliderMark::detailImage(SliderMark::Style::audio);
    p.drawImage(QRectF(rowLeft, top + (titleMetrics.height() - 18) / 2, 18, 18), audio);
    p.setFont(title2);
    p.drawText(QRectF(rowLeft + 24, top, rowWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               duration);
    p.setFont(font());
    double y = top + titleMetrics.height() + 5;
    for (const QString& name : people) {
        if (y + peopleMetrics.height() > picture.bottom() - 6) break;
        p.drawText(QRectF(picture.left() + 12, y, picture.width() - 24, peopleMetrics.height()),
                   Qt::AlignHCenter, peopleMetrics.elidedText(name, Qt::ElideRight, picture.width() - 24));
        y += peopleMetrics.height();
    }
    QRectF info(4, picture.bottom() + 4, width() - 8, 18);
    const QIcon icon = recordedApplicationIcon(std::nullopt, call.appName);
    if (!icon.isNull()) {
        icon.paint(&p, QRect(int(info.left()), int(info.top()) + 4, 28, 28));
        info.setLeft(info.left() + 32);
    }
    p.setFont(caption);
    p.drawText(info, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(callTitle(call), Qt::ElideRight, int(info.width())));
    p.setFont(footnote);
    p.setPen(QColor(255, 255, 255, 160));
    p.drawText(info.translated(0, 18), Qt::AlignLeft | Qt::AlignVCenter,
               searchResultDateText(call.startDate));
}

// MARK: view

SearchWindowServices& appSearchWindowServices() {
    static SearchWindowServices services;
    return services;
}

SearchView::SearchView(SearchModel& model, SearchWindowServices services, FramePreviewSource previews,
                       QWidget* parent)
    : QWidget(parent), model_(model), services_(std::move(services)), thumbnails_(std::move(previews)) {
    if (!services_.track) services_.track = [](const std::string& event) { trackAnalyticsEvent(event); };
    if (!services_.openTimelineAt)
        services_.openTimelineAt = [](Date date, std::function<void()> onLaunch) {
            if (const auto& open = appSearchWindowServices().openTimelineAt) open(date, std::move(onLaunch));
        };
    if (!services_.showCallDetails)
        services_.showCallDetails = [](const mnemix::Call& call) {
            // The call details pick the call; they show it while the
            // timeline is open.
            if (!AppConfig::shared().callDetailsEnabled()) callsTimeline().toggleVideoCall();
            CallDetailsModel::shared().update(call.startDate.addingTimeInterval(0.1));
        };
    setMinimumSize(800, 500);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("tavrinox--SearchView { background: rgba(30,30,34,235); } QLabel { color: white; }");
    setObjectName("SearchView");

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 30, 16, 16);
    column->setSpacing(10);

    auto* queryRow = new QHBoxLayout;
    query_ = new QLineEdit(this);
    query_->setObjectName(QStringLiteral("queryField"));
    query_->setPlaceholderText("Search");
    QFont big = query_->font();
    big.setPointSize(18);
    query_->setFont(big);
    query_->setFrame(false);
    query_->setFixedHeight(30);
    query_->setStyleSheet("QLineEdit { background: transparent; color: white; }");
    queryRow->addWidget(query_, 1);
    column->addLayout(queryRow);

    auto* filters = new QHBoxLayout;
    apps_ = filterButton("Apps", this);
    apps_->setObjectName(QStringLiteral("appsButton"));
    dates_ = filterButton("Date", this);
    dates_->setObjectName(QStringLiteral("dateButton"));
    calls_ = filterButton("Calls", this);
    calls_->setObjectName(QStringLiteral("callsButton"));
    sort_ = new QComboBox(this);
    sort_->setObjectName(QStringLiteral("sortMenu"));
    for (const char* order : {"Relevance", "Time"})
        sort_->addItem(filterIcon(FilterIcon::sort, false), order);
    sort_->setIconSize(QSize(18, 18));
    sort_->setFixedHeight(30);
    // The menus stand on the grey of an active button, whatever they show.
    sort_->setStyleSheet(QStringLiteral(
        "QComboBox { background: rgba(128,128,128,64); border: none; border-radius: 7px; padding: 0 12px; "
        "color: white; } QComboBox::drop-down { border: none; width: 0; }"));
    filters->addWidget(apps_);
    appStrip_ = new QWidget(this);
    appStrip_->setObjectName("selectedAppStrip");
    auto* stripRow = new QHBoxLayout(appStrip_);
    stripRow->setContentsMargins(0, 0, 0, 0);
    stripRow->setSpacing(4);
    filters->addWidget(appStrip_);
    filters->addWidget(dates_);
    filters->addWidget(calls_);
    filters->addStretch(1);
    filters->addWidget(sort_);
    // "FTS" / "Embedding"; part of the row only for a signed-in user with
    // developer options.
    mode_ = filterButton({}, this);
    mode_->setObjectName("modeMenu");
    mode_->setIcon(filterIcon(FilterIcon::mode, false));
    setActiveLook(mode_, true);
    auto* modes = new QMenu(this);
    modeChoices_ = modes;
    modeChoices_->setObjectName(QStringLiteral("modeChoices"));
    for (const auto& [mode, title] :
         {std::pair{SearchModel::Mode::embedding, "Embedding"}, std::pair{SearchModel::Mode::fts, "FTS"}}) {
        QAction* action = modes->addAction(title);
        action->setCheckable(true);
        action->setData(int(mode));
        connect(action, &QAction::triggered, this, [this, mode = mode] { model_.setMode(mode); });
    }
    // A popup, not the button's own menu: that one runs a loop of its own
    // until it closes.
    connect(mode_, &QPushButton::clicked, this,
            [this] { modeChoices_->popup(mode_->mapToGlobal(QPoint(0, mode_->height()))); });
    filters->addWidget(mode_);
    column->addLayout(filters);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet("color: rgba(255,255,255,40);");
    column->addWidget(divider);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    grid_ = new QWidget;
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setSpacing(20);
    gridLayout_->setAlignment(Qt::AlignTop);
    for (int c = 0; c < 4; ++c) gridLayout_->setColumnStretch(c, 1);
    scroll_->setWidget(grid_);
    column->addWidget(scroll_, 1);

    overlay_ = new QLabel(scroll_);
    overlay_->setObjectName(QStringLiteral("overlay"));
    overlay_->setAlignment(Qt::AlignCenter);
    overlay_->setStyleSheet("color: rgba(255,255,255,150); font-size: 16px;");
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The app popover: a filter field over a checkable list.
    appPopover_ = new QFrame(this, Qt::Popup);
    appPopover_->setObjectName(QStringLiteral("appPopover"));
    auto* appColumn = new QVBoxLayout(appPopover_);
    appFilterField_ = new QLineEdit(appPopover_);
    appFilterField_->setObjectName(QStringLiteral("appFilterField"));
    appFilterField_->setPlaceholderText("Filter apps");
    appList_ = new QListWidget(appPopover_);
    appList_->setObjectName(QStringLiteral("appList"));
    appList_->setFixedSize(215, 250);
    appColumn->addWidget(appFilterField_);
    appColumn->addWidget(appList_);
    connect(appFilterField_, &QLineEdit::textChanged, this, [this] { fillAppList(); });
    connect(appList_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        auto filter = model_.appFilter();
        const std::string name = item->text().toStdString();
        if (item->checkState() == Qt::Checked)
            filter.insert(name);
        else
            filter.erase(name);
        model_.setAppFilter(std::move(filter));
    });
    connect(apps_, &QPushButton::clicked, this, [this] {
        fillAppList();
        appPopover_->move(apps_->mapToGlobal(QPoint(0, apps_->height())));
        appPopover_->show();
        appFilterField_->setFocus();
    });

    // The date popover: a switch and a picker for each end.
    datePopover_ = new QFrame(this, Qt::Popup);
    datePopover_->setObjectName(QStringLiteral("datePopover"));
    auto* dateGrid = new QGridLayout(datePopover_);
    startSwitch_ = new QCheckBox("Start", datePopover_);
    startSwitch_->setObjectName(QStringLiteral("startSwitch"));
    endSwitch_ = new QCheckBox("End", datePopover_);
    endSwitch_->setObjectName(QStringLiteral("endSwitch"));
    startPicker_ = new QDateTimeEdit(datePopover_);
    startPicker_->setObjectName(QStringLiteral("startPicker"));
    endPicker_ = new QDateTimeEdit(datePopover_);
    endPicker_->setObjectName(QStringLiteral("endPicker"));
    for (auto* picker : {startPicker_, endPicker_}) picker->setCalendarPopup(true);
    dateGrid->addWidget(startSwitch_, 0, 0);
    dateGrid->addWidget(startPicker_, 0, 1);
    dateGrid->addWidget(endSwitch_, 1, 0);
    dateGrid->addWidget(endPicker_, 1, 1);
    connect(startSwitch_, &QCheckBox::toggled, &model_, &SearchModel::setStartDateEnabled);
    connect(endSwitch_, &QCheckBox::toggled, &model_, &SearchModel::setEndDateEnabled);
    connect(startPicker_, &QDateTimeEdit::dateTimeChanged, this,
            [this](const QDateTime& d) { model_.setStartDate(fromQDate(d)); });
    connect(endPicker_, &QDateTimeEdit::dateTimeChanged, this,
            [this](const QDateTime& d) { model_.setEndDate(fromQDate(d)); });
    connect(dates_, &QPushButton::clicked, this, [this] {
        datePopover_->move(dates_->mapToGlobal(QPoint(0, dates_->height())));
        datePopover_->show();
    });

    connect(calls_, &QPushButton::clicked, this,
            [this] { model_.setSearchTranscripts(!model_.searchTranscripts()); });
    connect(sort_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const auto sort = index == 1 ? SearchModel::Sort::time : SearchModel::Sort::relevance;
        if (sort == model_.sort()) return;
        model_.setSort(sort);
    });

    connect(query_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setSearchStr(text.toStdString()); });
    connect(query_, &QLineEdit::returnPressed, this, [this] {
        if (!model_.disabled()) model_.search();
    });

    // Model to view.
    connect(&model_, &SearchModel::searchStrChanged, this, [this] {
        const QString text = QString::fromStdString(model_.searchStr());
        if (query_->text() != text) query_->setText(text);
        if (model_.searchStr().empty()) {
            model_.setDidSearch(false);
            model_.setSearchResults({});
        }
    });
    connect(&model_, &SearchModel::sortChanged, this, [this] {
        sort_->setCurrentIndex(model_.sort() == SearchModel::Sort::time ? 1 : 0);
        model_.search(model_.sort());
    });
    connect(&model_, &SearchModel::searchResultsChanged, this, [this] { rebuildResults(); });
    for (auto signal :
         {&SearchModel::didSearchChanged, &SearchModel::disabledChanged, &SearchModel::searchErrorChanged})
        connect(&model_, signal, this, [this] { updateOverlay(); });
    connect(&model_, &SearchModel::modeChanged, this, [this] { updateModeMenu(); });
    for (auto signal : {&SearchModel::appFilterChanged, &SearchModel::searchTranscriptsChanged,
                        &SearchModel::startDateEnabledChanged, &SearchModel::endDateEnabledChanged})
        connect(&model_, signal, this, [this] { updateFilterButtons(); });

    // Dates set from elsewhere (an extension's search) show in the pickers.
    const auto showDate = [this](QDateTimeEdit* picker, mnemix::Date (SearchModel::*date)() const) {
        return [this, picker, date] {
            const QSignalBlocker block(picker);
            picker->setDateTime(qDate((model_.*date)()));
        };
    };
    connect(&model_, &SearchModel::startDateChanged, this, showDate(startPicker_, &SearchModel::startDate));
    connect(&model_, &SearchModel::endDateChanged, this, showDate(endPicker_, &SearchModel::endDate));
    startPicker_->setDateTime(qDate(model_.startDate()));
    endPicker_->setDateTime(qDate(model_.endDate()));
    sort_->setCurrentIndex(model_.sort() == SearchModel::Sort::time ? 1 : 0);
    query_->setText(QString::fromStdString(model_.searchStr()));
    updateFilterButtons();
    updateModeMenu();
    rebuildResults();
}

void SearchView::appeared() {
    // Who is signed in may have changed since the last showing.
    updateModeMenu();
    query_->setFocus(Qt::OtherFocusReason);
    // What the user types replaces the last query (the tour's too).
    query_->selectAll();
    if (qgetenv("XCODE_RUNNING_FOR_PREVIEWS") != "1") model_.loadApps();
    updateOverlay();
}

bool SearchView::showsOutcome() const {
    return !model_.disabled() && model_.didSearch() &&
           (!model_.searchStr().empty() || !model_.appFilter().empty());
}

void SearchView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Readings stored while it was hidden were never searched for.
    if (showsOutcome()) model_.search();
}

void SearchView::readingsStored() {
    constexpr int refreshDelayMs = 500;
    if (!isVisible() || !showsOutcome() || std::exchange(refreshPending_, true)) return;
    QTimer::singleShot(refreshDelayMs, this, [this] {
        refreshPending_ = false;
        if (isVisible() && showsOutcome()) model_.search();
    });
}

void SearchView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        SearchPanel::toggleSearchWindow();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SearchView::rebuildResults() {
    while (auto* item = gridLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    int index = 0;
    for (const auto& result : model_.searchResults()) {
        auto* tile = new SearchResultTile(result, thumbnails_, grid_);
        connect(tile, &SearchResultTile::clicked, this, [this, tile] { openResult(tile->result()); });
        gridLayout_->addWidget(tile, index / 4, index % 4);
        ++index;
    }
    updateOverlay();
}

void SearchView::updateOverlay() {
    overlay_->setGeometry(scroll_->rect().translated(0, -30));
    if (model_.disabled()) {
        overlay_->setText("Search preview");
        overlay_->show();
    } else if (!model_.searchResults().empty()) {
        overlay_->hide();
    } else {
        QString text = model_.didSearch() ? "No results found" : "Find anything in your Pilvar history";
        if (!model_.searchError().isEmpty()) text = "Search failed: " + model_.searchError();
        overlay_->setText(text);
        overlay_->show();
    }
    overlay_->raise();
}

void SearchView::updateFilterButtons() {
    const auto count = model_.appFilter().size();
    apps_->setText(count ? QStringLiteral("Apps (%1)").arg(count) : QStringLiteral("Apps"));
    setActiveLook(apps_, count > 0);
    apps_->setIcon(filterIcon(FilterIcon::apps, count > 0));
    const bool dated = model_.startDateEnabled() || model_.endDateEnabled();
    setActiveLook(dates_, dated);
    dates_->setIcon(filterIcon(FilterIcon::date, dated));
    const bool calls = model_.searchTranscripts();
    setActiveLook(calls_, calls, calls ? QColor(Qt::white) : filterSecondary);
    calls_->setIcon(filterIcon(FilterIcon::calls, calls));
    fillAppStrip();
    startSwitch_->setChecked(model_.startDateEnabled());
    endSwitch_->setChecked(model_.endDateEnabled());
    startPicker_->setEnabled(model_.startDateEnabled());
    endPicker_->setEnabled(model_.endDateEnabled());
}

void SearchView::fillAppList() {
    const QSignalBlocker block(appList_);
    appList_->clear();
    for (const auto& name : filteredApps(model_.allApps(), appFilterField_->text())) {
        auto* item = new QListWidgetItem(QString::fromStdString(name), appList_);
        item->setSizeHint(QSize(200, 25));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(model_.appFilter().contains(name) ? Qt::Checked : Qt::Unchecked);
    }
}

void SearchView::updateModeMenu() {
    const auto allowed =
        services_.signedInUserChatDebugAllowed ? services_.signedInUserChatDebugAllowed() : std::nullopt;
    mode_->setVisible(allowed.value_or(false));
    mode_->setText(model_.mode() == SearchModel::Mode::fts ? "FTS" : "Embedding");
    for (QAction* action : modeChoices_->actions())
        action->setChecked(action->data().toInt() == int(model_.mode()));
}

void SearchView::fillAppStrip() {
    auto* row = static_cast<QHBoxLayout*>(appStrip_->layout());
    while (auto* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    std::vector<std::string> names(model_.appFilter().begin(), model_.appFilter().end());
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    });
    for (const auto& name : names) {
        const QIcon icon = recordedApplicationIcon(std::nullopt, name);
        if (icon.isNull()) continue;
        auto* label = new QLabel(appStrip_);
        label->setObjectName(QString::fromStdString(name));
        label->setToolTip(QString::fromStdString(name));
        label->setPixmap(icon.pixmap(QSize(22, 22)));
        row->addWidget(label);
    }
    appStrip_->setVisible(row->count() > 0);
}

void SearchView::openResult(const SearchResult& result) {
    if (model_.disabled()) return;
    if (auto frame = result.frame()) {
        auto track = services_.track;
        auto hide = services_.hide;
        services_.openTimelineAt(frame->frame.date, [track, hide] {
            if (hide) hide();
            track("Click Search Result Frame");
        });
        return;
    }
    const auto& call = result.transcription()->call;
    if (services_.showCallDetails) services_.showCallDetails(call);
    if (services_.hide) services_.hide();
    services_.track("Click Search Result Transcription");
}

// MARK: panel

namespace {
SearchPanel* thePanel = nullptr;

// A bare top-level widget reads as a group to screen readers, which look
// for windows.
QAccessibleInterface* panelAccessible(const QString&, QObject* object) {
    auto* panel = qobject_cast<SearchPanel*>(object);
    return panel ? new QAccessibleWidget(panel, QAccessible::Window) : nullptr;
}
}  // namespace

SearchPanel* SearchPanel::existing() {
    return thePanel;
}

SearchPanel::SearchPanel(SearchWindowServices services)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint) {
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(panelAccessible);
        return true;
    }();
    (void)accessibleInstalled;
    setWindowTitle("Search");
    setMinimumSize(800, 500);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!services.hide) services.hide = [this] { hide(); };
    view_ = new SearchView(SearchModel::shared(), std::move(services), {}, this);
    layout->addWidget(view_);
    // Hidden when the app loses focus, unless it has it back a moment later:
    // a window manager's re-focus can pass through no focus at all, longer
    // than the toolkit waits on a busy machine.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive || !isVisible() || !wasActive_) return;
        QTimer::singleShot(300, this, [this] {
            if (QGuiApplication::applicationState() != Qt::ApplicationActive && isVisible() && wasActive_)
                hide();
        });
    });
}

void SearchPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Losing the keyboard to another window of the app closes it too, but
    // not to its own popovers.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) wasActive_ = true;
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() && wasActive_) {
        QWidget* active = QApplication::activeWindow();
        if (active && active != this && active->parentWidget() != view_ && active->window() != this) hide();
    }
}

void SearchPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window being mapped cannot take the keyboard yet: ask again once the
    // window manager has it.
    if (std::exchange(activateOnShow_, false))
        QTimer::singleShot(0, this, [this] {
            raise();
            activateWindow();
        });
}

void SearchPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    wasActive_ = false;
}

void SearchPanel::showSearchWindow(bool activate, bool disabled, SearchWindowServices services) {
    SearchModel::shared().setDisabled(disabled);
    const bool built = thePanel != nullptr;
    if (!built) {
        thePanel = new SearchPanel(std::move(services));
        thePanel->resize(900, 600);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            thePanel->move(screen->availableGeometry().center() - QPoint(450, 300));
    }
    thePanel->activateOnShow_ = activate && !thePanel->isVisible();
    thePanel->show();
    thePanel->raise();
    // Without the active window set, Escape and the hot key would show the
    // panel instead of hiding it, and leaving it would not hide it.
    if (activate) activateShownWindow(*thePanel);
    thePanel->view_->appeared();
    if (!built) trackAnalyticsEvent("Open Search");
}

void SearchPanel::toggleSearchWindow() {
    if (SearchModel::shared().disabled()) return;
    if (isKey())
        thePanel->hide();
    else
        showSearchWindow(true, false);
}

void SearchPanel::readingsStored() {
    if (thePanel && thePanel->isVisible()) thePanel->view_->readingsStored();
}

bool SearchPanel::isKey() {
    return thePanel && thePanel->isVisible() && thePanel->isActiveWindow();
}

}  // namespace tavrinox
