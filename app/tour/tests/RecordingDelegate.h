#pragma once

#include <string>
#include <vector>

#include "tour/TourStep.h"

namespace tourtest {

// Notes what a step asks of its delegate, in order.
class RecordingDelegate : public tavrinox::TourStepDelegate {
public:
    std::vector<std::string> calls;
    void stepDidFinish(tavrinox::TourStep&) override { calls.push_back("finish"); }
    void stepDidSkip(tavrinox::TourStep&) override { calls.push_back("skip"); }
    void stepDidRequestRestart(tavrinox::TourStep&) override { calls.push_back("restart"); }
};

}  // namespace tourtest
