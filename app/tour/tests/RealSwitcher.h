#pragma once

#include <QTemporaryDir>
#include <memory>

#include "config/AppConfig.h"
#include "platform/UserDefaults.h"
#include "recorderlink/RecorderStatus.h"
#include "taskswitcher/TaskSwitcher.h"
#include "tour/TourGuide.h"
#include "tour/TourStep.h"
#include "tour/TourSteps.h"

namespace tourtest {

// The real switcher, with no task windows around it; its hint cards on or
// off.
struct Switcher {
    explicit Switcher(bool hints = false) { config->setTaskSwitcherHints(hints); }

    QTemporaryDir dir;
    platform::UserDefaults defaults{"tourstep.test", dir.path().toStdString()};
    std::unique_ptr<tavrinox::AppConfig> config = [this] {
        tavrinox::AppConfigEnvironment environment;
        environment.defaults = &defaults;
        return std::make_unique<tavrinox::AppConfig>(std::move(environment));
    }();
    tavrinox::RecorderStatus status;
    std::unique_ptr<tavrinox::TaskSwitcher> switcher = [this] {
        tavrinox::TaskSwitcherServices s;
        s.config = config.get();
        s.recorderStatus = &status;
        s.sticky = [] { return true; };
        return std::make_unique<tavrinox::TaskSwitcher>(std::move(s));
    }();
    tavrinox::TourTargets targets() {
        tavrinox::TourTargets t;
        t.switcherPanel = [this] { return switcher->panel(); };
        t.showTaskSwitcher = [this](bool disabled) { switcher->showTaskSwitcher(disabled); };
        t.closeTaskSwitcher = [this] { switcher->closeTaskSwitcher(); };
        t.setActiveTask = [this](int task) {
            switcher->setActiveTask(static_cast<tavrinox::SwitcherTask>(task));
        };
        t.keepSwitcherHintsClear = [this](std::optional<QRect> callout, bool taskHint) {
            switcher->keepHintsClear(callout, taskHint);
        };
        return t;
    }
    // A tour of the task-switching and pause steps over this switcher.
    tavrinox::TourGuideServices taskAndPauseTour() {
        tavrinox::TourGuideServices services;
        services.config = config.get();
        services.makeSteps = [this] {
            std::vector<std::unique_ptr<tavrinox::TourStep>> steps;
            steps.push_back(std::make_unique<tavrinox::TaskSwitchingStep>(targets()));
            steps.push_back(std::make_unique<tavrinox::TogglePauseStep>(targets()));
            return steps;
        };
        return services;
    }
};

}  // namespace tourtest
