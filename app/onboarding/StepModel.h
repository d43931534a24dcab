#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace tavrinox {

class AnalyticsClient;

// One page of the onboarding window: its view and how the window's own
// controls look while it is shown. The controller alone changes the flags.
struct StepModel {
    QPointer<QWidget> view;
    QString actionTitle = "Next";
    bool actionLink = false;
    std::optional<QString> alternateActionTitle;
    QString additionalMessage;
    // Not used by the controller.
    std::optional<QString> attributedTitle;
    bool jumpOnNext = false;
    bool isBackVisible = false;
    bool isNextVisible = false;
    bool isDotsVisible = false;
    bool isStartVisible = false;
    bool isAdditionalMessageVisible = false;
    bool allowSkip = false;
    bool isSkipVisible = false;
    std::optional<double> skipDelay;
    std::optional<QString> backGlowImageName;
    bool fullSizeView = false;
};

// The usage event and account tag sent when the page showing `view` is left
// by Next, chosen by the page's class. `tagUser` is empty while nobody is
// signed in. The permission tags are not sent here: they follow the
// permission answers, since leaving a page says nothing about them.
void reportPageLeft(const QWidget* view, AnalyticsClient& analytics,
                    const std::function<void(const std::string& tag)>& tagUser);

}  // namespace tavrinox
