// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
#include <limits>

#include "../../../../tests/support/ManualTimers.h"
#include "../../../ui/tests/UiTestSupport.h"
#include "NamedChild.h"
#include "common/CalendarRanges.h"
#include "timeline/location/MnemixLocationController.h"

using namespace tavrinox;
using mnemix::Date;
using testsupport::spinUntil;

namespace {

TEST(DistrictLineTest, FirstCandidateShorterThanTheLimit) {
    struct Case {
        const char* name;
        std::string area, city, country, code;
        int max;
        std::string line;
    } cases[] = {
        {"all three fit", "Brandenburg", "Potsdam", "Germany", "DE", 32, "Potsdam, Brandenburg, Germany"},
        {"code instead of country", "Nordrhein-Westfalen", "Düsseldorf", "Germany", "DE", 32,
         "Düsseldorf, Nordrhein-Westfalen, DE"},
        {"area equal to city", "Berlin", "Berlin", "Germany", "DE", 32, "Berlin, Germany"},
        {"no area", "", "Hamburg", "Germany", "DE", 32, "Hamburg, Germany"},
        {"empty city, left out with its separator", "", "", "Germany", "DE", 32, "Germany"},
        {"only the code fits", "", "Llanfairpwllgwyngyllgogerychwyrndrobwll", "Wales", "GB", 44,
         "Llanfairpwllgwyngyllgogerychwyrndrobwll, GB"},
        {"a long street raises the limit", "Nordrhein-Westfalen", "Mönchengladbach", "Germany", "DE", 45,
         "Mönchengladbach, Nordrhein-Westfalen, Germany"},
        {"nothing fits", "", "Llanfairpwllgwyngyllgogerychwyrndrobwll", "Wales", "GB", 32, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MnemixLocationController::districtLine(c.area, c.city, c.country, c.code, c.max), c.line) << c.name;
}

// A geocoder whose answers the test gives.
struct FakeGeocoder : ReverseGeocoder {
    struct Request {
        double latitude, longitude;
        std::function<void(std::optional<Placemark>)> completion;
    };
    std::vector<Request>* requests;
    int* cancels;
    void reverseGeocode(double latitude, double longitude,
                        std::function<void(std::optional<Placemark>)> completion) override {
        requests->push_back({latitude, longitude, std::move(completion)});
    }
    void cancel() override { ++*cancels; }
};

class LocationPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto geocoder = std::make_unique<FakeGeocoder>();
        geocoder->requests = &requests;
        geocoder->cancels = &cancels;
        mnemix::ActivityQueries::VisitedLocation home;
        home.id = "home";
        home.latitude = 48.1374;
        home.longitude = 11.5755;
        home.radius = 150;
        home.postalAddress = "Marienplatz 8";
        home.city = "München";
        home.administrativeArea = "Bayern";
        home.country = "Deutschland";
        home.isoCountryCode = "DE";
        panel = std::make_unique<MnemixLocationController>(
            [home] { return MnemixLocationController::Places{home}; }, std::move(geocoder), timers.factory());
        panel->move(100, 100);
        ASSERT_TRUE(uitest::showAndWait(*panel));
    }

    testsupport::ManualTimers timers;
    std::vector<FakeGeocoder::Request> requests;
    int cancels = 0;
    std::unique_ptr<MnemixLocationController> panel;
};

TEST_F(LocationPanelTest, KnownPlaceAtOnceUnknownOneAfterTheDelay) {
    // Before any place is known the panel names none (not "0.0000 0.0000").
    EXPECT_EQ(panel->streetAddress()->text(), "");
    EXPECT_EQ(panel->districtAddress()->text(), "");
    timers.advance(1.0);
    EXPECT_TRUE(requests.empty()) << "nothing to look up";
    uitest::paintedShot(*panel, "LocationPanelTest/no-place");

    // A fixture visit: inside the known place, at a fixed moment.
    panel->setDate(mnemix::utc(2024, 3, 5, 14, 7, 9));
    panel->setLocation(48.1376, 11.5757);
    EXPECT_EQ(panel->streetAddress()->text(), "Marienplatz 8");
    EXPECT_EQ(panel->districtAddress()->text(), "München, Bayern, Deutschland");
    EXPECT_FALSE(panel->timeLabel()->text().isEmpty());
    EXPECT_TRUE(testsupport::namedChild<QLabel>(panel, "dateLabel")->text().contains("2024"));
    timers.advance(1.0);
    EXPECT_TRUE(requests.empty()) << "a known place asks no geocoder";
    uitest::paintedShot(*panel, "LocationPanelTest/known-place");

    // An unknown coordinate: the numbers first, the address 0.4 s later.
    panel->setLocation(52.52, 13.405);
    EXPECT_EQ(panel->streetAddress()->text(), "52.5200 13.4050");
    EXPECT_EQ(panel->districtAddress()->text(), "");
    timers.advance(0.39);
    EXPECT_TRUE(requests.empty());
    timers.advance(0.02);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].latitude, 52.52);
    requests[0].completion(Placemark{{"", "Unter den Linden 77", "10117 Berlin"}, "Berlin", "Berlin", "Germany", "DE"});
    EXPECT_EQ(panel->streetAddress()->text(), "Unter den Linden 77");
    EXPECT_EQ(panel->districtAddress()->text(), "Berlin, Germany");
    uitest::paintedShot(*panel, "LocationPanelTest/geocoded");

    // The same coordinate again starts nothing.
    const int cancelled = cancels;
    panel->setLocation(52.52, 13.405);
    timers.advance(1.0);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(cancels, cancelled);

    // A newer coordinate within the delay replaces the pending one.
    panel->setLocation(40.0, -3.7);
    timers.advance(0.2);
    panel->setLocation(41.0, 2.17);
    timers.advance(0.4);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].latitude, 41.0);
    // A failed geocode leaves the coordinate.
    requests[1].completion(std::nullopt);
    EXPECT_EQ(panel->streetAddress()->text(), "41.0000 2.1700");

    // NaN is never equal, so it always counts as a change.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    panel->setLocation(nan, 0);
    const int before = cancels;
    panel->setLocation(nan, 0);
    EXPECT_EQ(cancels, before + 1);
}

}  // namespace
