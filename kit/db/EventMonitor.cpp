#include "db/EventMonitor.h"

#include <QUuid>
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/DateFormatting.h"

namespace mnemix {

namespace {

bool containsAny(const std::string& text, const auto& needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return text.find(needle) != std::string::npos; });
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

EventMonitor::DataPoint::DataPoint(Date date, std::string event, std::optional<Attributes> data,
                                   std::optional<CMTime> presentationTime)
    : date(date),
      event(std::move(event)),
      evid(makeEvid()),
      data(std::move(data)),
      presentationTime(presentationTime) {}

EventMonitor::DataPoint::~DataPoint() {
    // Each step detaches the following point before dropping the current
    // one, so no destructor ever runs a nested release.
    std::shared_ptr<DataPoint> current = std::move(next_);
    while (current && current.use_count() == 1) {
        std::shared_ptr<DataPoint> following = std::move(current->next_);
        current = std::move(following);
    }
}

std::string EventMonitor::DataPoint::makeEvid() {
    const std::string text = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    return text.substr(text.rfind('-') + 1);
}

void EventMonitor::DataPoint::setNext(std::shared_ptr<DataPoint> next) {
    next_ = std::move(next);
    hasBeenLinked = true;
}

std::string EventMonitor::DataPoint::matchString() const {
    std::string text = asDate(date) + " " + evid + " " + event + " ";
    if (presentationTime) text += presentationTime->asDate();
    if (data) {
        text += " ";
        bool first = true;
        for (const auto& [key, value] : *data) {
            if (!first) text += ",";
            text += value;
            first = false;
        }
    }
    return text;
}

std::string EventMonitor::DataPoint::cacheKey() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lf", date.timeIntervalSince1970());
    return buffer;
}

std::optional<std::string> EventMonitor::DataPoint::value(const char* key) const {
    if (!data) return std::nullopt;
    auto it = data->find(key);
    if (it == data->end()) return std::nullopt;
    return it->second;
}

std::optional<QUrl> EventMonitor::DataPoint::url() const {
    auto text = value("url");
    if (!text || text->empty()) return std::nullopt;
    QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

std::optional<std::string> EventMonitor::DataPoint::title() const {
    return value("title");
}

std::string EventMonitor::DataPoint::appName() const {
    std::optional<std::string> name;
    if (event == "window:focus")
        name = value("app");
    else if (event == "app:activate")
        name = value("localizedName");
    return name.value_or("[noApp]");
}

bool EventMonitor::DataPoint::isOldFormat() const {
    if (!presentationTime) return false;
    return date.timeIntervalSince1970() > presentationTime->seconds();
}

bool EventMonitor::DataPoint::contains(const CMTime& cmTime) const {
    if (!presentationTime) return false;
    if (cmTime < *presentationTime) return false;
    if (next_ && next_->presentationTime) return cmTime < *next_->presentationTime;
    return true;
}

bool EventMonitor::DataPoint::isNewApp() const {
    return event == "window:focus";
}

bool EventMonitor::DataPoint::isBrowser() const {
    const std::string name = lowercased(appName());
    return std::find(browserNames.begin(), browserNames.end(), name) != browserNames.end();
}

bool EventMonitor::DataPoint::isEmail() const {
    if (appName() == "Mail") return true;
    auto text = value("url");
    return text && containsAny(*text, webMailSites);
}

bool EventMonitor::DataPoint::isSocialMedia() const {
    if (!isBrowser()) return false;
    auto text = value("url");
    return text && containsAny(*text, socialMediaDomains);
}

bool EventMonitor::DataPoint::isBreak() const {
    return event == "event:pause" || event == "sys:idle:start" || event == "sys:sleep";
}

std::size_t EventMonitor::DataPoint::hashValue() const {
    return std::hash<double>{}(date.sinceReference);
}

}  // namespace mnemix
