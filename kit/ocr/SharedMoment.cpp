#include "ocr/SharedMoment.h"

#include <cmath>
#include <fmt/format.h>
#include <mutex>

namespace mnemix {

namespace {

struct DatabaseSlot {
    std::mutex mutex;
    std::shared_ptr<MomentsDatabase> database;
};

DatabaseSlot& slot() {
    static DatabaseSlot s;
    return s;
}

std::shared_ptr<MomentsDatabase> database() {
    std::lock_guard lock(slot().mutex);
    return slot().database;
}

// The database and the signed-in user, or none.
std::optional<std::pair<std::shared_ptr<MomentsDatabase>, MomentsUser>> signedIn() {
    auto db = database();
    if (!db) return std::nullopt;
    auto user = db->currentUser();
    // The uid becomes one segment of the path: anything that would reach
    // another node is no user of ours.
    if (!user || user->uid.empty() || user->uid.find_first_of("/.#$[]") != std::string::npos)
        return std::nullopt;
    return std::make_pair(std::move(db), std::move(*user));
}

std::optional<double> number(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<double> wholeNumber(const nlohmann::json& entry, const char* key) {
    auto value = number(entry, key);
    if (!value || !std::isfinite(*value) || std::trunc(*value) != *value) return std::nullopt;
    return value;
}

}  // namespace

void SharedMoment::setDatabase(std::shared_ptr<MomentsDatabase> database) {
    std::lock_guard lock(slot().mutex);
    slot().database = std::move(database);
}

std::string SharedMoment::userNode(const std::string& uid) {
    // fmt: GCC 12 warns falsely on this concatenation once optimised.
    return fmt::format("{}/{}", node, uid);
}

std::optional<SharedMoment> SharedMoment::fromEntry(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    std::int64_t value = 0;
    if (auto it = entry.find("CMTime"); it != entry.end() && it->is_number_integer())
        value = it->get<std::int64_t>();
    SharedMoment moment(CMTime::make(value, CMTime::frameTimescale));
    const auto x = number(entry, "x"), y = number(entry, "y"), w = number(entry, "width"),
               h = number(entry, "height");
    if (x && y && w && h) moment.cropFrame = QRectF(*x, *y, *w, *h);
    const auto sw = wholeNumber(entry, "screenWidth"), sh = wholeNumber(entry, "screenHeight");
    if (sw && sh) moment.fullScreenSize = QSizeF(*sw, *sh);
    if (auto it = entry.find("imageUrl"); it != entry.end() && it->is_string())
        moment.imageUrl = it->get<std::string>();
    return moment;
}

Promise<std::vector<SharedMoment>> SharedMoment::loadMoments() {
    Promise<std::vector<SharedMoment>> promise;
    auto account = signedIn();
    if (!account) {
        promise.rejectWith(SharedMomentError("loadMomentsError", 1));
        return promise;
    }
    auto& [db, user] = *account;
    db->queryOrderedByChild(userNode(user.uid), "user", user.email,
                            [promise](std::vector<nlohmann::json> children, std::exception_ptr error) {
                                if (error) {
                                    promise.reject(error);
                                    return;
                                }
                                std::vector<SharedMoment> moments;
                                for (const auto& child : children)
                                    if (auto moment = fromEntry(child)) moments.push_back(std::move(*moment));
                                promise.fulfill(std::move(moments));
                            });
    return promise;
}

Promise<SharedMoment> SharedMoment::save() const {
    Promise<SharedMoment> promise;
    auto account = signedIn();
    if (!account) {
        promise.rejectWith(SharedMomentError("saveMomentsError", 1));
        return promise;
    }
    auto& [db, user] = *account;
    nlohmann::json entry{{"user", user.email}, {"CMTime", absoluteTime.value}};
    const std::string path = userNode(user.uid);
    db->setValue(path + "/" + db->childByAutoId(path), std::move(entry),
                 [promise, moment = *this](std::exception_ptr error) {
                     if (error)
                         promise.reject(error);
                     else
                         promise.fulfill(moment);
                 });
    return promise;
}

Promise<std::monostate> SharedMoment::save(double screenWidth, double screenHeight, QRectF croppedFrame,
                                           std::int64_t time, const std::string& imageUrl) {
    Promise<std::monostate> promise;
    auto account = signedIn();
    if (!account) {
        promise.rejectWith(SharedMomentError("saveMomentsError", 1));
        return promise;
    }
    auto& [db, user] = *account;
    const QRectF crop = croppedFrame.normalized();
    nlohmann::json entry{{"user", user.email},
                         {"CMTime", time},
                         {"imageUrl", imageUrl},
                         {"x", crop.x()},
                         {"y", crop.y()},
                         {"width", crop.width()},
                         {"height", crop.height()},
                         {"screenWidth", screenWidth},
                         {"screenHeight", screenHeight}};
    const std::string path = userNode(user.uid);
    db->setValue(path + "/" + db->childByAutoId(path), std::move(entry), [promise](std::exception_ptr error) {
        if (error)
            promise.reject(error);
        else
            promise.fulfill(std::monostate{});
    });
    return promise;
}

}  // namespace mnemix
