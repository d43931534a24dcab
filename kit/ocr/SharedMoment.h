#pragma once

#include <QRectF>
#include <QSizeF>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/MediaTime.h"
#include "common/Promise.h"

namespace mnemix {

// An error of a domain and code, as the cloud database and these
// operations report them.
class SharedMomentError : public std::runtime_error {
public:
    SharedMomentError(std::string domain, int code)
        : std::runtime_error(domain + " " + std::to_string(code)), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
};

// The signed-in account as saved moments need it.
struct MomentsUser {
    std::string uid;
    std::string email;
};

// The account's cloud realtime database, reduced to what saved moments use.
// The cloud client implements it; completions come on its own queue.
class MomentsDatabase {
public:
    virtual ~MomentsDatabase() = default;
    // None while signed out.
    virtual std::optional<MomentsUser> currentUser() = 0;
    // A new child key under `path`, made by the client.
    virtual std::string childByAutoId(const std::string& path) = 0;
    // Writes `value` at `path` in one write; the error when refused.
    virtual void setValue(const std::string& path, nlohmann::json value,
                          std::function<void(std::exception_ptr)> completion) = 0;
    // Reads once the children of `path` whose entry `child` equals `value`,
    // ordered by that entry; the error when refused.
    virtual void queryOrderedByChild(
        const std::string& path, const std::string& child, const std::string& value,
        std::function<void(std::vector<nlohmann::json>, std::exception_ptr)> completion) = 0;
};

// A pointer to one instant of the user's recording, optionally with the
// rectangle the user cropped, the full screen's size and the address of the
// crop's uploaded image, kept in the account's cloud database. Each user's
// moments live under their own node ("savedMoments-CMTime/<uid>"), so the
// database's rules can give a user only their own; within it every entry
// also names the user's e-mail address, which the query matches.
class SharedMoment {
public:
    static constexpr char node[] = "savedMoments-CMTime";

    explicit SharedMoment(CMTime frameTime) : absoluteTime(frameTime) {}

    CMTime absoluteTime;
    std::optional<QSizeF> fullScreenSize;
    std::optional<QRectF> cropFrame;
    std::optional<std::string> imageUrl;

    // The process's cloud database; none (the default) until a cloud client
    // is signed in, which leaves every operation without a user.
    static void setDatabase(std::shared_ptr<MomentsDatabase> database);

    // The signed-in user's moments; rejected with "loadMomentsError" 1
    // without a user, or with the database's error.
    static Promise<std::vector<SharedMoment>> loadMoments();
    // Writes "user" and "CMTime" as a new entry; fulfilled with this moment.
    // Rejected with "saveMomentsError" 1 without a user.
    Promise<SharedMoment> save() const;
    // Writes a new entry with the crop, the screen size and the image.
    static Promise<std::monostate> save(double screenWidth, double screenHeight, QRectF croppedFrame,
                                        std::int64_t time, const std::string& imageUrl);

    // One stored entry as a moment; none for an entry that is no object.
    static std::optional<SharedMoment> fromEntry(const nlohmann::json& entry);
    // The path of a user's node.
    static std::string userNode(const std::string& uid);
};

}  // namespace mnemix
