#include "calls/monitor/CallDetector.h"

#include <QUuid>
#include <algorithm>
#include <cstdio>

#include "calls/core/CallDatabase.h"
#include "calls/monitor/CallIds.h"
#include "common/MainThread.h"
#include "monitor/AXUtils.h"

namespace mnemix {

namespace attr = platform::ax::attr;
using monitor::AXUtils;
using platform::ax::AXUIElement;

const char* rawValue(CallAppName name) {
    switch (name) {
        case CallAppName::none:
            return "";
        case CallAppName::zoom:
            return "Zoom";
        case CallAppName::slack:
            return "Slack";
    }
    return "";
}

Call callFromInformation(const CallInformation& information) {
    Call call(information.callId, rawValue(information.appName), information.startDate, information.endDate,
              information.title, information.meetingId);
    if (!information.participants.empty()) call.participants = information.participants;
    return call;
}

std::optional<MeetingApplication> runningApplication(const std::vector<MeetingApplication>& apps,
                                                     const std::string& bundleIdentifier) {
    for (const auto& app : apps)
        if (app.bundleIdentifier == bundleIdentifier) return app;
    return std::nullopt;
}

namespace {

// Blanks and tabs.
QString trimmed(const QString& text) {
    qsizetype begin = 0, end = text.size();
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// Blanks, tabs and line breaks.
QString trimmedFully(const QString& text) {
    return text.trimmed();
}

std::string trimmedString(const std::string& text) {
    return trimmed(QString::fromStdString(text)).toStdString();
}

std::optional<QString> text(const AXUIElement& element, const QString& attribute) {
    return AXUtils::axValue<QString>(element, attribute);
}

std::optional<std::vector<AXUIElement>> childrenOf(const AXUIElement& element) {
    return AXUtils::axValue<std::vector<AXUIElement>>(element, attr::children);
}

bool roleIs(const AXUIElement& element, const char* role) {
    return text(element, attr::role) == QString::fromLatin1(role);
}

bool roleDescriptionIs(const AXUIElement& element, const char* description) {
    auto value = text(element, attr::roleDescription);
    return value && value->toLower() == QString::fromLatin1(description);
}

// Decimal, an optional sign, nothing else, no overflow.
std::optional<std::int64_t> parseInt64(const QString& digits) {
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const QChar c = digits[i];
        if (c.isDigit() && c.unicode() < 128) continue;
        if (i == 0 && (c == u'+' || c == u'-') && digits.size() > 1) continue;
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// Adds a tile's or row's label: the bare name before any "(" goes, the
// label without its status suffix comes in.
void addLabel(std::set<std::string>& names, const QString& label) {
    const QStringList pieces = label.split(u'(', Qt::SkipEmptyParts);
    names.erase(trimmed(pieces.isEmpty() ? QString() : pieces.front()).toStdString());
    names.insert(trimmedString(CallDetector::strippingParticipantSuffix(label.toStdString())));
}

}  // namespace

// MARK: creation

CallDetector::CallDetector(CallDetectorDesktop desktop, MainTimerFactory timers, Clock clock, Post post,
                           std::function<std::int64_t(Date)> makeCallId)
    : desktop_(std::move(desktop)),
      timers_(std::move(timers)),
      clock_(std::move(clock)),
      post_(post ? std::move(post) : Post(runOnMain)),
      makeCallId_(makeCallId ? std::move(makeCallId) : [](Date date) { return newCallId(date); }),
      lastActiveTouch_(clock_()) {}

CallDetector::~CallDetector() {
    // No reports from here on: the delegates may be going as well.
    delegates_.clear();
    stopMonitoring();
    applicationObserver_.reset();
}

void CallDetector::start() {
    const auto apps = applications();
    if ((runningApplication(apps, zoomBundleIdentifier) || runningApplication(apps, slackBundleIdentifier)) &&
        !timer_)
        scheduleTimer(2.0);
    if (desktop_.observeApplications) {
        std::weak_ptr<CallDetector> weak = weak_from_this();
        applicationObserver_ =
            desktop_.observeApplications([weak](const MeetingApplication& app, bool launched) {
                if (auto self = weak.lock()) self->handleApplication(app, launched);
            });
    }
    if (desktop_.isTrusted && !desktop_.isTrusted() && desktop_.requestTrust) desktop_.requestTrust();
}

void CallDetector::addDelegate(std::weak_ptr<CallDetectorDelegate> delegate) {
    delegates_.push_back(std::move(delegate));
}

template <class Report>
void CallDetector::notify(Report report) {
    // A copy: a delegate may add another while it is told.
    const auto delegates = delegates_;
    for (const auto& weak : delegates)
        if (auto delegate = weak.lock()) report(*delegate);
}

void CallDetector::handleApplication(const MeetingApplication& app, bool launched) {
    if (app.bundleIdentifier != zoomBundleIdentifier) return;
    if (launched) {
        qCInfo(cmLog(), "CallDetector: Zoom launched; will begin monitoring");
        if (!timer_) scheduleTimer(2.0);
    } else {
        qCInfo(cmLog(), "CallDetector: Zoom terminated; will stop monitoring");
        stopMonitoring();
    }
}

// MARK: timer

// Polling starts and stops with capture and with Zoom, so those steps log
// at the info level; what happens to a call logs as an error.

// One timer object serves every period: a poll that changes the period or
// stops polling runs inside the timer's own callback, so the timer is only
// re-armed or retired there, never destroyed.
void CallDetector::scheduleTimer(double seconds) {
    interval_ = seconds;
    if (!timer_) {
        std::weak_ptr<CallDetector> weak = weak_from_this();
        timer_ = timers_([weak] {
            auto self = weak.lock();
            if (!self || !self->timer_) return;
            self->timer_->start(self->interval_);
            self->checkForCalls();
        });
    }
    timer_->start(seconds);
}

void CallDetector::resumePolling() {
    if (!timer_) scheduleTimer(2.0);
}

void CallDetector::setInfoButton(std::optional<AXUIElement> button) {
    const bool had = infoButton_.has_value();
    const bool same = had && button && *infoButton_ == *button;
    infoButton_ = std::move(button);
    if (infoButton_ && !same)
        scheduleTimer(0.5);
    else if (had && !infoButton_)
        scheduleTimer(2.0);
}

// MARK: polling

void CallDetector::stopMonitoring() {
    qCInfo(cmLog(), "CallDetector.stopMonitoring()");
    if (timer_) {
        timer_->stop();
        retiredTimer_ = std::move(timer_);
    }
    finalizeCall();
}

void CallDetector::finalizeCall() {
    qCInfo(cmLog(), "CallDetector.finalizeCall()");
    const auto& current = callInformation_.get();
    if (!current || current->endDate) return;
    CallInformation ended = *current;
    ended.endDate = lastActiveTouch_.addingTimeInterval(1.0);
    publish(ended);
    notify([&](CallDetectorDelegate& d) { d.callDidEnd(ended); });
    state_ = InformationState::initial;
    tries_ = 0;
}

CallAppName CallDetector::activeCallApp() const {
    const auto& current = callInformation_.get();
    if (!current || current->endDate) return CallAppName::none;
    return current->appName;
}

void CallDetector::publish(const CallInformation& information) {
    callInformation_ = std::optional<CallInformation>(information);
}

std::vector<MeetingApplication> CallDetector::applications() const {
    if (pollApplications_) return *pollApplications_;
    return desktop_.applications ? desktop_.applications() : std::vector<MeetingApplication>{};
}

std::optional<MeetingApplication> CallDetector::runningZoomApp() const {
    return runningApplication(applications(), zoomBundleIdentifier);
}

std::optional<MeetingApplication> CallDetector::runningSlackApp() const {
    return runningApplication(applications(), slackBundleIdentifier);
}

std::optional<MeetingApplication> CallDetector::runningZoomMeetingProcess() const {
    for (const auto& app : applications()) {
        const QString id = QString::fromStdString(app.bundleIdentifier).toLower();
        if (id == QLatin1String("us.zoom.cpthost") || id == QLatin1String("us.zoom.aomhost")) return app;
    }
    return std::nullopt;
}

std::optional<std::set<std::string>> CallDetector::readSlackHuddle(const MeetingApplication& slack) {
    AXValue windows;
    const AXUIElement app = desktop_.applicationElement(slack.processIdentifier);
    if (!app.isValid() || app.copyAttributeValue(attr::windows, windows) != AXErrorCode::success ||
        !std::holds_alternative<std::vector<AXUIElement>>(windows))
        qInfo("[CallMonitor] Can't fetch Slack windows, accessibility permission needed?");
    return std::nullopt;
}

void CallDetector::checkForCalls() {
    // One read of the running applications serves the whole poll.
    pollApplications_ = desktop_.applications ? desktop_.applications() : std::vector<MeetingApplication>{};
    struct Forget {
        std::optional<std::vector<MeetingApplication>>& apps;
        ~Forget() { apps.reset(); }
    } forget{pollApplications_};
    auto zoom = runningZoomApp();
    auto slack = zoom ? std::nullopt : runningSlackApp();
    if (!zoom && !slack) {
        qCInfo(cmLog(), "CallDetector: Zoom no longer found running; will stop monitoring");
        stopMonitoring();
        return;
    }
    std::optional<std::set<std::string>> reading;
    CallAppName kind = CallAppName::none;
    switch (activeCallApp()) {
        case CallAppName::zoom:
            if (zoom) {
                reading = touchZoomCall(*zoom);
                kind = CallAppName::zoom;
            }
            break;
        case CallAppName::slack:
            if (auto app = runningSlackApp()) {
                reading = readSlackHuddle(*app);
                kind = CallAppName::slack;
            }
            break;
        case CallAppName::none:
            if (zoom) {
                reading = touchZoomCall(*zoom);
                kind = CallAppName::zoom;
            }
            if (!reading) {
                if (auto app = runningSlackApp()) {
                    reading = readSlackHuddle(*app);
                    kind = CallAppName::slack;
                }
            }
            break;
    }

    if (reading) {
        lastActiveTouch_ = clock_();
        const auto& current = callInformation_.get();
        if (!current || current->endDate) {
            qCInfo(cmLog(), "CallDetector: new call detected; will notify delegate");
            const Date now = clock_();
            CallInformation call;
            call.callId = makeCallId_(now);
            call.appName = kind;
            call.startDate = now;
            call.participants.assign(reading->begin(), reading->end());
            publish(call);
            notify([&](CallDetectorDelegate& d) { d.callDidStart(call); });
            return;
        }
        if (reading->empty()) return;
        std::set<std::string> merged(current->participants.begin(), current->participants.end());
        if (!mergeParticipants(merged, *reading)) return;
        CallInformation changed = *current;
        changed.participants.assign(merged.begin(), merged.end());
        publish(changed);
        notify([&](CallDetectorDelegate& d) { d.participantsDidChange(changed); });
        return;
    }

    const std::string ref = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    // Routine: while no call is open (Slack alone runs the poll all day) and
    // as a call ends.
    qCInfo(
        cmLog(),
        "CallDetector: no participants found for current call. Will finalize in 5s if not updated. Ref: %s",
        ref.c_str());
    if (clock_().timeIntervalSince(lastActiveTouch_) > 5.0) {
        qCInfo(cmLog(), "CallDetector: still no participants after 5s. Finalizing call. Ref: %s",
               ref.c_str());
        finalizeCall();
    }
}

bool CallDetector::mergeParticipants(std::set<std::string>& participants,
                                     const std::set<std::string>& reading) {
    bool changed = false;
    for (const auto& name : reading) {
        QString cleaned = QString::fromStdString(name);
        if (qsizetype at = cleaned.indexOf(QLatin1String(" is connect")); at >= 0)
            cleaned = trimmed(cleaned.left(at));
        else if (qsizetype at2 = cleaned.indexOf(QLatin1String(" connect")); at2 >= 0)
            cleaned = trimmed(cleaned.left(at2));
        const std::string value = cleaned.toStdString();
        if (value.empty() || participants.count(value)) continue;
        if (qsizetype paren = cleaned.indexOf(u'('); paren >= 0)
            participants.erase(trimmed(cleaned.left(paren)).toStdString());
        participants.insert(value);
        changed = true;
    }
    return changed;
}

// MARK: the meeting-information button

void CallDetector::pressInfoButton(const AXUIElement& element) {
    std::weak_ptr<CallDetector> weak = weak_from_this();
    post_([weak, element] {
        auto self = weak.lock();
        if (!self) return;
        // Gone from the application's tree: nothing to press.
        AXValue role;
        if (element.copyAttributeValue(attr::role, role) != AXErrorCode::success) return;
        switch (self->state_) {
            case InformationState::obtained:
            case InformationState::failed:
                return;
            case InformationState::initial:
                self->state_ = InformationState::requested;
                self->tries_ = 0;
                break;
            case InformationState::requested:
                if (self->tries_ >= 4) {
                    self->state_ = InformationState::failed;
                    if (const auto& current = self->callInformation_.get()) {
                        const CallInformation copy = *current;
                        self->notify([&](CallDetectorDelegate& d) { d.callInformationDidFail(copy); });
                    }
                    return;
                }
                ++self->tries_;
                break;
        }
        if (self->desktop_.printLine) self->desktop_.printLine("PRESSING INFO BUTTON");
        (void)element.performAction(platform::ax::action::press);
        self->setInfoButton(element);
    });
}

// MARK: the Zoom reader

std::string CallDetector::strippingParticipantSuffix(const std::string& label) {
    static const char* const suffixes[] = {" is connecting to audio",
                                           " connected to audio",
                                           " did not connect to audio",
                                           " is connecting to audio and cannot hear you yet",
                                           " (me)",
                                           " (host)",
                                           " (Host)",
                                           " (Co-host)",
                                           " (panelist)",
                                           " (Owner)"};
    const QString text = QString::fromStdString(label);
    for (const char* suffix : suffixes) {
        const QString s = QString::fromLatin1(suffix);
        if (!text.endsWith(s)) continue;
        QString stripped = text;
        stripped.remove(s);
        return stripped.toStdString();
    }
    return label;
}

std::optional<std::string> CallDetector::participantTileLabel(const AXUIElement& tile) {
    for (const auto& child : AXUtils::children(tile)) {
        if (!roleIs(child, "AXStaticText")) continue;
        if (auto value = text(child, attr::value)) return value->toStdString();
    }
    if (auto description = AXUtils::description(tile))
        return trimmed(description->section(u',', 0, 0)).toStdString();
    return std::nullopt;
}

std::optional<std::set<std::string>> CallDetector::touchZoomCall(const MeetingApplication& zoom) {
    if (!runningZoomMeetingProcess()) return std::nullopt;
    std::set<std::string> names;
    const AXUIElement app = desktop_.applicationElement(zoom.processIdentifier);
    AXValue value;
    if (!app.isValid() || app.copyAttributeValue(attr::windows, value) != AXErrorCode::success ||
        !std::holds_alternative<std::vector<AXUIElement>>(value)) {
        qCWarning(cmLog(),
                  "CallDetector.touchZoomCall: can't fetch Zoom windows, accessibility permission needed?");
        return names;
    }
    const auto windows = std::get<std::vector<AXUIElement>>(value);
    if (windows.empty()) {
        qCInfo(cmLog(), "CallDetector.touchZoomCall: no Zoom windows found");
        return names;
    }
    for (const auto& window : windows) {
        auto children = childrenOf(window);
        if (!children) continue;
        std::optional<AXUIElement> candidate;
        bool topBarSeen = false;
        for (const auto& child : *children) {
            if (roleDescriptionIs(child, "video render")) {
                if (auto label = participantTileLabel(child)) addLabel(names, QString::fromStdString(*label));
                continue;
            }
            if (roleDescriptionIs(child, "grid view")) {
                if (auto tiles = childrenOf(child)) {
                    for (const auto& tile : *tiles)
                        if (roleDescriptionIs(tile, "video render"))
                            if (auto label = participantTileLabel(tile))
                                addLabel(names, QString::fromStdString(*label));
                    continue;
                }
            }
            const bool button = roleIs(child, "AXButton");
            if (button) {
                auto id = text(child, attr::identifier);
                if (id && id->toLower() == QLatin1String("meetingtopbarinfobutton")) {
                    candidate = child;
                    topBarSeen = true;
                    continue;
                }
                if (!topBarSeen) {
                    auto help = text(child, attr::help);
                    if (!help) help = id;
                    if (help && (help->toLower() == QLatin1String("meeting information") ||
                                 help->toLower() == QLatin1String("meeting security"))) {
                        candidate = child;
                        continue;
                    }
                }
            }
            if (roleIs(child, "AXScrollArea")) {
                auto inner = childrenOf(child);
                if (inner && !inner->empty() && roleIs(inner->front(), "AXOutline")) {
                    const AXUIElement& outline = inner->front();
                    auto description = AXUtils::description(outline);
                    if (description &&
                        description->toLower().startsWith(QLatin1String("participants list"))) {
                        for (const auto& row : childrenOf(outline).value_or(std::vector<AXUIElement>{})) {
                            if (!roleIs(row, "AXRow")) continue;
                            auto cells = childrenOf(row);
                            if (!cells || cells->empty() || !roleIs(cells->front(), "AXCell")) continue;
                            for (const auto& item : AXUtils::children(cells->front())) {
                                if (!roleIs(item, "AXStaticText")) continue;
                                if (auto name = text(item, attr::value)) addLabel(names, *name);
                                break;
                            }
                        }
                        continue;
                    }
                }
            }
        }
        if (candidate) pressInfoButton(*candidate);
        readMeetingInformation(*children);
    }
    return names;
}

void CallDetector::readMeetingInformation(std::vector<AXUIElement> elements) {
    const auto& current = callInformation_.get();
    if (state_ != InformationState::requested || !infoButton_ || !current || current->meetingId) return;
    bool grouped = false;
    if (elements.size() == 1 && roleIs(elements.front(), "AXGroup")) {
        if (auto inner = childrenOf(elements.front())) {
            elements = std::move(*inner);
            grouped = true;
        }
    }
    QString title = current->title ? QString::fromStdString(*current->title) : QString();
    std::optional<std::string> host = current->host;
    std::int64_t number = 0;
    bool numberFound = false;
    for (const auto& element : elements) {
        const auto role = text(element, attr::role);
        auto valueOrDescription = [&] {
            auto value = text(element, attr::value);
            return value ? value : AXUtils::description(element);
        };
        bool tookTitle = false;
        if (title.isEmpty() &&
            (role == QLatin1String("AXTextArea") || role == QLatin1String("AXStaticText"))) {
            if (auto t = valueOrDescription()) {
                title = trimmedFully(*t);
                tookTitle = true;
            }
        }
        if (!tookTitle && number == 0 &&
            (role == QLatin1String("AXStaticText") || role == QLatin1String("AXTextField"))) {
            if (auto t = valueOrDescription()) {
                QString digits = *t;
                digits.remove(u' ');
                if (!digits.isEmpty()) {
                    if (auto parsed = parseInt64(digits)) {
                        number = *parsed;
                        numberFound = true;
                    } else {
                        number = 0;
                    }
                }
            }
        }
        if (!host) {
            if (auto description = AXUtils::description(element)) {
                const QStringList pieces = description->split(u' ', Qt::SkipEmptyParts);
                if (pieces.size() >= 2 && pieces.front().toLower() == QLatin1String("host")) {
                    const QString candidate = trimmedFully(pieces.mid(1).join(u' '));
                    if (!candidate.isEmpty()) host = candidate.toStdString();
                }
            }
        }
    }
    if (!grouped && !numberFound) return;
    if (!title.isEmpty()) {
        CallInformation updated = *current;
        updated.title = title.toStdString();
        updated.meetingId = number;
        updated.host = host;
        publish(updated);
        notify([&](CallDetectorDelegate& d) { d.callInformationDidUpdate(updated); });
        state_ = InformationState::obtained;
    } else {
        state_ = InformationState::failed;
    }
    if (infoButton_) (void)infoButton_->performAction(platform::ax::action::press);
    setInfoButton(std::nullopt);
}

}  // namespace mnemix
