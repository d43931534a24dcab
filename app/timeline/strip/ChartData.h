#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tavrinox {

// One figure of a daily summary's chart: input events and time, in all and
// per application.
struct ChartPoint {
    struct Application {
        std::string appName;
        int events = 0;
        double duration = 0;
    };

    int events = 0;
    double duration = 0;
    std::vector<Application> applications;
};

// The chart figures a daily summary can carry; shared, as the summary and
// its views hold the same figures.
struct ChartData {
    int sampleWide = 0;
    std::vector<std::shared_ptr<ChartPoint>> chartPoints;
};

}  // namespace tavrinox
