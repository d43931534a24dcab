#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ocr/SharedMoment.h"

using namespace mnemix;

namespace {

// The cloud database in memory: a tree of JSON values by path, answering at
// once. Records each write so the stored form can be checked.
class MemoryDatabase : public MomentsDatabase {
public:
    std::optional<MomentsUser> user;
    std::map<std::string, nlohmann::json> entries;  // full path -> value, in key order
    bool refuse = false;
    int keys = 0;

    std::optional<MomentsUser> currentUser() override { return user; }
    std::string childByAutoId(const std::string&) override {
        char key[16];
        std::snprintf(key, sizeof key, "-k%04d", ++keys);
        return key;
    }
    void setValue(const std::string& path, nlohmann::json value,
                  std::function<void(std::exception_ptr)> completion) override {
        if (refuse) {
            completion(std::make_exception_ptr(SharedMomentError("com.firebase", 3)));
            return;
        }
        entries[path] = std::move(value);
        completion(nullptr);
    }
    void queryOrderedByChild(
        const std::string& path, const std::string& child, const std::string& value,
        std::function<void(std::vector<nlohmann::json>, std::exception_ptr)> completion) override {
        if (refuse) {
            completion({}, std::make_exception_ptr(SharedMomentError("com.firebase", 3)));
            return;
        }
        std::vector<nlohmann::json> found;
        for (const auto& [key, entry] : entries) {
            if (key.rfind(path + "/", 0) != 0 || key.find('/', path.size() + 1) != std::string::npos)
                continue;
            if (entry.is_object() && entry.value(child, nlohmann::json()) != value) continue;
            found.push_back(entry);
        }
        completion(std::move(found), nullptr);
    }
};

class SharedMomentTest : public ::testing::Test {
protected:
    void SetUp() override {
        db->user = MomentsUser{"uidA", "a@example.org"};
        SharedMoment::setDatabase(db);
    }
    void TearDown() override { SharedMoment::setDatabase(nullptr); }

    std::vector<SharedMoment> load() {
        auto promise = SharedMoment::loadMoments();
        EXPECT_TRUE(promise.isFulfilled());
        return promise.value().value_or(std::vector<SharedMoment>{});
    }

    std::shared_ptr<MemoryDatabase> db = std::make_shared<MemoryDatabase>();
};

template <class T>
SharedMomentError errorOf(const Promise<T>& promise) {
    try {
        if (auto error = promise.error()) std::rethrow_exception(error);
    } catch (const SharedMomentError& e) {
        return e;
    }
    ADD_FAILURE() << "not rejected with a SharedMomentError";
    return SharedMomentError("", 0);
}

}  // namespace

TEST_F(SharedMomentTest, SavedMomentsLoadBackAtTimescale600UnderTheUsersOwnNode) {
    auto plain = SharedMoment(CMTime::make(1234, 1000)).save();
    ASSERT_TRUE(plain.isFulfilled());
    EXPECT_EQ(plain.value()->absoluteTime.timescale, 1000);
    auto cropped =
        SharedMoment::save(1920, 1080, QRectF(300, 200, -100, -50), 5678, "https://img.example/1.png");
    ASSERT_TRUE(cropped.isFulfilled());

    // The stored form: the user's node, the plain entry's two keys, all nine
    // of the cropped one, extents non-negative.
    ASSERT_EQ(db->entries.size(), 2u);
    const auto& first = db->entries.at("savedMoments-CMTime/uidA/-k0001");
    EXPECT_EQ(first, (nlohmann::json{{"user", "a@example.org"}, {"CMTime", 1234}}));
    const auto& second = db->entries.at("savedMoments-CMTime/uidA/-k0002");
    EXPECT_EQ(second, (nlohmann::json{{"user", "a@example.org"},
                                      {"CMTime", 5678},
                                      {"imageUrl", "https://img.example/1.png"},
                                      {"x", 200.0},
                                      {"y", 150.0},
                                      {"width", 100.0},
                                      {"height", 50.0},
                                      {"screenWidth", 1920.0},
                                      {"screenHeight", 1080.0}}));

    const auto moments = load();
    ASSERT_EQ(moments.size(), 2u);
    EXPECT_EQ(moments[0].absoluteTime.value, 1234);
    EXPECT_EQ(moments[0].absoluteTime.timescale, 600);
    EXPECT_FALSE(moments[0].cropFrame || moments[0].fullScreenSize || moments[0].imageUrl);
    EXPECT_EQ(moments[1].absoluteTime.value, 5678);
    EXPECT_EQ(moments[1].cropFrame, QRectF(200, 150, 100, 50));
    EXPECT_EQ(moments[1].fullScreenSize, QSizeF(1920, 1080));
    EXPECT_EQ(moments[1].imageUrl, "https://img.example/1.png");
}

TEST_F(SharedMomentTest, OtherUsersMomentsAreNeverReturned) {
    db->entries["savedMoments-CMTime/uidB/-x1"] = {{"user", "b@example.org"}, {"CMTime", 1}};
    db->entries["savedMoments-CMTime/uidA/-x2"] = {{"user", "b@example.org"}, {"CMTime", 2}};
    db->entries["savedMoments-CMTime/-x3"] = {{"user", "a@example.org"}, {"CMTime", 3}};
    db->entries["savedMoments-CMTime/uidA/-x4"] = {{"user", "a@example.org"}, {"CMTime", 4}};
    const auto moments = load();
    ASSERT_EQ(moments.size(), 1u);
    EXPECT_EQ(moments[0].absoluteTime.value, 4);
}

TEST_F(SharedMomentTest, StoredEntriesReadLeniently) {
    struct Case {
        const char* name;
        nlohmann::json entry;
        std::int64_t time;
        bool crop, size, image;
    };
    const nlohmann::json full{{"user", "a@example.org"},
                              {"CMTime", 60},
                              {"imageUrl", "u"},
                              {"x", 1},
                              {"y", 2},
                              {"width", 3},
                              {"height", 4},
                              {"screenWidth", 10},
                              {"screenHeight", 20}};
    auto without = [&](const char* key) {
        nlohmann::json e = full;
        e.erase(key);
        return e;
    };
    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json e = full;
        e[key] = std::move(value);
        return e;
    };
    const std::vector<Case> cases{
        {"all entries", full, 60, true, true, true},
        {"a missing crop key leaves no crop", without("height"), 60, false, true, true},
        {"a text crop value leaves no crop", with("x", "1"), 60, false, true, true},
        {"a missing time is time 0", without("CMTime"), 0, true, true, true},
        {"a fractional time is time 0", with("CMTime", 1.5), 0, true, true, true},
        {"a fractional screen width leaves no size", with("screenWidth", 10.5), 60, true, false, true},
        {"a missing screen height leaves no size", without("screenHeight"), 60, true, false, true},
        {"an image address that is no text is left out", with("imageUrl", 5), 60, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto moment = SharedMoment::fromEntry(c.entry);
        ASSERT_TRUE(moment);
        EXPECT_EQ(moment->absoluteTime.value, c.time);
        EXPECT_EQ(moment->absoluteTime.timescale, 600);
        EXPECT_EQ(moment->cropFrame.has_value(), c.crop);
        EXPECT_EQ(moment->fullScreenSize.has_value(), c.size);
        EXPECT_EQ(moment->imageUrl.has_value(), c.image);
    }
    EXPECT_FALSE(SharedMoment::fromEntry(nlohmann::json("text")));
    db->entries["savedMoments-CMTime/uidA/-y"] = 42;  // not an object: skipped
    db->entries["savedMoments-CMTime/uidA/-z"] = full;
    EXPECT_EQ(load().size(), 1u);
}

TEST_F(SharedMomentTest, WithoutAUserOrWithARefusingDatabaseNothingIsWritten) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string loadDomain, saveDomain;
        int code;
    };
    const std::vector<Case> cases{
        {"no cloud client", [] { SharedMoment::setDatabase(nullptr); }, "loadMomentsError",
         "saveMomentsError", 1},
        {"signed out", [this] { db->user.reset(); }, "loadMomentsError", "saveMomentsError", 1},
        {"a uid that names another node",
         [this] {
             db->user = MomentsUser{"uidA/../uidB", "a@example.org"};
         },
         "loadMomentsError", "saveMomentsError", 1},
        {"the database refuses", [this] { db->refuse = true; }, "com.firebase", "com.firebase", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        db->refuse = false;
        c.setUp();
        auto loaded = SharedMoment::loadMoments();
        EXPECT_TRUE(loaded.isRejected());
        EXPECT_EQ(errorOf(loaded).domain(), c.loadDomain);
        EXPECT_EQ(errorOf(loaded).code(), c.code);
        auto saved = SharedMoment(CMTime::make(1, 600)).save();
        EXPECT_EQ(errorOf(saved).domain(), c.saveDomain);
        auto savedCrop = SharedMoment::save(1, 1, QRectF(0, 0, 1, 1), 1, "u");
        EXPECT_EQ(errorOf(savedCrop).code(), c.code);
        EXPECT_TRUE(db->entries.empty());
    }
}
