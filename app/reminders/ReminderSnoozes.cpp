#include "reminders/ReminderSnoozes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtGlobal>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/FileValues.h"
#include "common/JSONCoding.h"
#include "platform/UserDefaults.h"

namespace tavrinox {

ReminderSnoozes::ReminderSnoozes(std::string file, mnemix::MainTimerFactory timers,
                                 std::function<double()> now, std::function<bool(const std::string&)> fire)
    : file_(std::move(file)), timers_(std::move(timers)), now_(std::move(now)), fire_(std::move(fire)) {}

ReminderSnoozes::~ReminderSnoozes() = default;

void ReminderSnoozes::load() {
    if (file_.empty() || !QFileInfo::exists(QString::fromStdString(file_))) return;
    std::string error;
    const auto text =
        mnemix::readFileUpTo(QString::fromStdString(file_), qint64(platform::maxSettingsFileBytes), error);
    if (!text) {
        qWarning("reminder snoozes: %s %s; the snoozes are dropped", file_.c_str(), error.c_str());
        return;
    }
    const auto json =
        mnemix::parseBoundedJSONOrDiscarded(std::string_view(text->constData(), std::size_t(text->size())));
    if (!json.is_object()) {
        qWarning("reminder snoozes: %s is no JSON object; the snoozes are dropped", file_.c_str());
        return;
    }
    for (const auto& [identifier, at] : json.items())
        if (at.is_number() && std::isfinite(at.get<double>())) dueAt_[identifier] = at.get<double>();
    for (const auto& [identifier, at] : dueAt_) arm(identifier);
}

void ReminderSnoozes::add(const std::string& identifier, double seconds) {
    dueAt_[identifier] = now_() + seconds;
    arm(identifier);
    save();
}

void ReminderSnoozes::remove(const std::string& identifier) {
    armed_.erase(identifier);
    if (dueAt_.erase(identifier)) save();
}

std::set<std::string> ReminderSnoozes::pending() const {
    std::set<std::string> out;
    for (const auto& [identifier, at] : dueAt_) out.insert(identifier);
    return out;
}

void ReminderSnoozes::arm(const std::string& identifier) {
    auto timer = timers_([this, identifier] {
        const double due = dueAt_[identifier];
        // Kept until shown; the fired timer stays, as it is running this.
        if (!fire_(identifier)) {
            armed_[identifier]->start(retryDelay);
            return;
        }
        // Unless the delivery snoozed it anew.
        if (const auto it = dueAt_.find(identifier); it != dueAt_.end() && it->second == due) {
            dueAt_.erase(it);
            save();
        }
    });
    timer->start(std::max(0.0, dueAt_[identifier] - now_()));
    armed_[identifier] = std::move(timer);
}

void ReminderSnoozes::save() const {
    if (file_.empty()) return;
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [identifier, at] : dueAt_) json[identifier] = at;
    // Made at each write: in a new HOME the folder is missing, and the chat
    // store's start removes it again while it is empty.
    const QString file = QString::fromStdString(file_);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray::fromStdString(json.dump())) < 0 ||
        !out.commit())
        qWarning("reminder snoozes: %s cannot be written; a restart forgets them", file_.c_str());
}

}  // namespace tavrinox
