#include "timeline/location/MnemixLocationController.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "common/DateFormatting.h"
#include "db/Location.h"
#include "monitor/SystemMonitor.h"
#include "monitor/VisitedLocation.h"
#include "ui/AddressLine.h"

namespace tavrinox {

using mnemix::Date;

namespace {

QString timeText(Date date) {
    static const std::string pattern = mnemix::localizedDateFormat("HH:mm:ss");
    static mnemix::DateFormatter* formatter = [] {
        auto* f = new mnemix::DateFormatter;
        f->setDateFormat(pattern);
        return f;
    }();
    return QString::fromStdString(formatter->string(date));
}

QString fullDateText(Date date) {
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(date.timeIntervalSince1970() * 1000.0)));
    return QLocale().toString(local.date(), QLocale::LongFormat);
}

}  // namespace

// --- Map stand-in -------------------------------------------------------------------

MapCanvas::MapCanvas(QWidget* parent) : QWidget(parent) {
    setMinimumSize(240, 140);
}

void MapCanvas::setCenter(double latitude, double longitude) {
    latitude_ = latitude;
    longitude_ = longitude;
    update();
}

void MapCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QRectF r = rect();
    const double k = bottomRadius;
    shape.moveTo(r.topLeft());
    shape.lineTo(r.topRight());
    shape.lineTo(r.right(), r.bottom() - k);
    shape.quadTo(r.bottomRight(), QPointF(r.right() - k, r.bottom()));
    shape.lineTo(r.left() + k, r.bottom());
    shape.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - k));
    shape.closeSubpath();
    p.setClipPath(shape);
    p.fillRect(r, QColor(38, 44, 52));
    // A faint grid in place of map tiles.
    p.setPen(QColor(255, 255, 255, 18));
    for (int x = 0; x < width(); x += 24) p.drawLine(x, 0, x, height());
    for (int y = 0; y < height(); y += 24) p.drawLine(0, y, width(), y);
    // No place known: no pin and no numbers.
    if (std::isnan(latitude_) || std::isnan(longitude_)) return;
    const QPointF pin(width() / 2.0, height() / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 130, 249, 60));
    p.drawEllipse(pin, 18, 18);
    p.setBrush(QColor(255, 69, 58));
    p.drawEllipse(QPointF(pin.x(), pin.y() - 10), 7, 7);
    p.drawPolygon(QPolygonF({QPointF(pin.x() - 5, pin.y() - 7), QPointF(pin.x() + 5, pin.y() - 7), pin}));
    p.setPen(QColor(255, 255, 255, 150));
    QFont font = p.font();
    font.setPointSize(9);
    p.setFont(font);
    p.drawText(r.adjusted(6, 0, -6, -4), Qt::AlignBottom | Qt::AlignRight,
               QString::asprintf("%.4f, %.4f", latitude_, longitude_));
}

// --- The panel ----------------------------------------------------------------------

MnemixLocationController& MnemixLocationController::shared() {
    static QPointer<MnemixLocationController> panel;
    if (!panel) {
        panel = new MnemixLocationController(
            [] {
                auto pool = mnemix::SystemMonitor::shared().db();
                return pool ? mnemix::ActivityQueries(pool).getAllVisitedLocation() : Places{};
            },
            nullptr, mnemix::makeQtMainTimer);
    }
    return *panel;
}

MnemixLocationController::MnemixLocationController(std::function<Places()> places,
                                                   std::unique_ptr<ReverseGeocoder> geocoder,
                                                   mnemix::MainTimerFactory timers, QWidget* parent)
    : QWidget(parent),
      places_(std::move(places)),
      geocoder_(std::move(geocoder)),
      date_(Date::now()),
      streetAddress_(new QLabel(this)),
      districtAddress_(new QLabel(this)),
      timeLabel_(new QLabel(this)),
      dateLabel_(new QLabel(this)),
      mapView_(new MapCanvas(this)) {
    setObjectName("locationPanel");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#locationPanel { background: rgb(30,30,34); } QLabel { color: white; }");
    geocodeTimer_ = timers([this] { reverseGeocode(); });
    mapView_->bottomRadius = 12;
    streetAddress_->setObjectName("streetAddress");
    districtAddress_->setObjectName("districtAddress");
    QFont strong = streetAddress_->font();
    strong.setPointSize(13);
    strong.setWeight(QFont::DemiBold);
    streetAddress_->setFont(strong);
    districtAddress_->setStyleSheet("color: rgba(255,255,255,0.7);");
    QFont big = timeLabel_->font();
    big.setPointSize(18);
    big.setWeight(QFont::DemiBold);
    timeLabel_->setFont(big);
    dateLabel_->setObjectName(QStringLiteral("dateLabel"));
    dateLabel_->setStyleSheet("color: rgba(255,255,255,0.7);");
    // Over the map's top-left corner: brings the map back to the place.
    auto* centre = new QPushButton(QStringLiteral("◎"), mapView_);
    centre->move(8, 8);
    centre->setObjectName("centerButton");
    centre->setFlat(true);
    centre->setStyleSheet("color: white; border: none; font-size: 16px;");
    connect(centre, &QPushButton::clicked, this, [this] { center(); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 10);
    column->setSpacing(4);
    column->addWidget(mapView_, 1);
    auto* text = new QVBoxLayout;
    text->setContentsMargins(12, 6, 12, 0);
    text->setSpacing(2);
    text->addWidget(streetAddress_);
    text->addWidget(districtAddress_);
    text->addSpacing(6);
    text->addWidget(timeLabel_);
    text->addWidget(dateLabel_);
    column->addLayout(text);
    resize(300, 320);
    showLocation();
    setDate(date_);
}

MnemixLocationController::~MnemixLocationController() {
    if (geocoder_) geocoder_->cancel();
}

void MnemixLocationController::setLocation(double latitude, double longitude) {
    // NaN never equals itself, so it always counts as new.
    if (latitude == latitude_ && longitude == longitude_) return;
    latitude_ = latitude;
    longitude_ = longitude;
    showLocation();
}

void MnemixLocationController::setDate(Date date) {
    date_ = date;
    timeLabel_->setText(timeText(date));
    dateLabel_->setText(fullDateText(date));
    updateGeometry();
}

void MnemixLocationController::showLocation() {
    mapView_->distance = 4000;
    mapView_->setCenter(latitude_, longitude_);
    if (geocoder_) geocoder_->cancel();
    geocodeTimer_->stop();
    if (std::isnan(latitude_) || std::isnan(longitude_)) {
        streetAddress_->clear();
        districtAddress_->clear();
        return;
    }
    for (const auto& place : visitedLocations_) {
        if (!(mnemix::geoDistance(place.latitude, place.longitude, latitude_, longitude_) <= place.radius)) continue;
        streetAddress_->setText(QString::fromStdString(place.postalAddress));
        const int n = int(streetAddress_->text().toUcs4().size());
        districtAddress_->setText(QString::fromStdString(
            districtLine(place.administrativeArea, place.city, place.country, place.isoCountryCode, std::max(n, 32))));
        return;
    }
    streetAddress_->setText(QString::asprintf("%.4f %.4f", latitude_, longitude_));
    districtAddress_->clear();
    geocodeTimer_->start(geocodeDelay);
}

void MnemixLocationController::reverseGeocode() {
    if (!geocoder_) return;
    QPointer<MnemixLocationController> self = this;
    geocoder_->reverseGeocode(latitude_, longitude_, [self](std::optional<Placemark> placemark) {
        if (!self || !placemark) return;
        std::vector<std::string> lines;
        for (const auto& line : placemark->postalLines)
            if (!line.empty()) lines.push_back(line);
        if (lines.empty()) return;
        self->streetAddress_->setText(QString::fromStdString(lines.front()));
        const int n = int(self->streetAddress_->text().toUcs4().size());
        self->districtAddress_->setText(QString::fromStdString(districtLine(
            placemark->administrativeArea, placemark->locality, placemark->country, placemark->isoCountryCode,
            std::max(n, 32))));
    });
}

void MnemixLocationController::center() {
    mapView_->setCenter(latitude_, longitude_);
}

void MnemixLocationController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (places_) visitedLocations_ = places_();
}

std::string MnemixLocationController::districtLine(const std::string& area, const std::string& city,
                                                   const std::string& country, const std::string& countryCode,
                                                   int maxLength) {
    return tavrinox::districtLine(QString::fromStdString(area), QString::fromStdString(city),
                                  QString::fromStdString(country), QString::fromStdString(countryCode),
                                  maxLength)
        .toStdString();
}

// --- In the timeline ----------------------------------------------------------------

namespace {

// Hands the shared panel back before the popover deletes its children.
// Without location access it holds the permission prompt until the
// look-out sees the grant.
class LocationPanelHolder : public QWidget {
public:
    explicit LocationPanelHolder(QWidget* frame) : QWidget(frame) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        setFixedSize(300, 320);
        if (mnemix::Permissions::isLocationAccessAllowed()) {
            showPanel();
        } else {
            prompt_ = new MnemixLocationPermission(this);
            layout->addWidget(prompt_);
        }
        lastShown() = this;
    }
    ~LocationPanelHolder() override {
        if (!panel_) return;
        panel_->hide();
        panel_->setParent(nullptr);
    }

    void showPanel() {
        if (panel_) return;
        if (prompt_) prompt_->deleteLater();
        MnemixLocationController& panel = MnemixLocationController::shared();
        panel_ = &panel;
        panel.setParent(this);
        layout()->addWidget(&panel);
        panel.show();
    }

    // The content of the popover shown last, while it exists.
    static QPointer<LocationPanelHolder>& lastShown() {
        static QPointer<LocationPanelHolder> holder;
        return holder;
    }

private:
    QPointer<MnemixLocationController> panel_;
    QPointer<MnemixLocationPermission> prompt_;
};

struct LocationLookout {
    QPointer<QTimer> timer;
    int count = 0;
};

LocationLookout& lookout() {
    static LocationLookout state;
    return state;
}

void stopLookout() {
    if (lookout().timer) lookout().timer->deleteLater();
    lookout().timer = nullptr;
}

}  // namespace

MnemixLocationPermission::MnemixLocationPermission(QWidget* parent)
    : QWidget(parent), turnOn_(new QPushButton(QStringLiteral("Turn On"), this)) {
    setObjectName("locationPermission");
    auto* title = new QLabel(QStringLiteral("Location is off"), this);
    title->setStyleSheet("color: white; font-weight: 600; font-size: 14px;");
    auto* text =
        new QLabel(QStringLiteral("Turn on location access to see where each moment was recorded."), this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet("color: rgba(255,255,255,0.75);");
    turnOn_->setObjectName("turnOnLocation");
    turnOn_->setCursor(Qt::PointingHandCursor);
    turnOn_->setStyleSheet(
        "QPushButton { color: white; background: rgb(0,122,255); border: none;"
        " border-radius: 6px; padding: 6px 16px; }");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->addStretch();
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(text);
    column->addSpacing(8);
    column->addWidget(turnOn_, 0, Qt::AlignHCenter);
    column->addStretch();
    connect(turnOn_, &QPushButton::clicked, this, [this] { turnOn(); });
}

void MnemixLocationPermission::turnOn() {
    permissions_.requestLocationPermission([](bool granted) {
        // Granted: the location panel shows the next time the popover opens.
        if (granted) return;
        mnemix::Permissions::showPreferencesLocationDialog();
        lookout().count = 0;
        if (lookout().timer) return;
        auto* timer = new QTimer(qApp);
        timer->setInterval(1000);
        QObject::connect(timer, &QTimer::timeout, [] {
            if (mnemix::Permissions::isLocationAccessAllowed()) {
                stopLookout();
                if (auto& holder = LocationPanelHolder::lastShown()) holder->showPanel();
                return;
            }
            if (++lookout().count >= pollLimit) stopLookout();
        });
        lookout().timer = timer;
        timer->start();
    });
}

QWidget* makeLocationPanel(QWidget* frame) {
    return new LocationPanelHolder(frame);
}

void showLocationPanelAt(Date date) {
    MnemixLocationController& panel = MnemixLocationController::shared();
    panel.setDate(date);
    auto pool = mnemix::SystemMonitor::shared().db();
    if (!pool) return;
    const auto location = mnemix::ActivityQueries(pool).getLocationAt(date);
    if (!location || !location->data) return;
    try {
        const auto data = mnemix::Location::LocationData::fromJSON(*location->data);
        panel.setLocation(data.latitude, data.longitude);
    } catch (const std::exception&) {
        // A damaged row leaves the last place on the panel.
    }
}

}  // namespace tavrinox
