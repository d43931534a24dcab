// test-labels: backend keyring
// The one contract every backend keeps, run against each implementation:
// the in-memory one, the local one (the default) and the HTTP client
// against the loopback backend.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "BackendSubjects.h"
#include "EventLoop.h"
#include "PromiseWait.h"
#include "account/backend/Backend.h"

using namespace mnemix::backend;
using mnemix::Promise;
using testsupport::spinUntil;

namespace {

using testsupport::await;

template <class T>
std::optional<BackendError::Code> awaitError(const Promise<T>& promise, std::string* text = nullptr) {
    if (!spinUntil([&] { return !promise.isPending(); }, testsupport::hangGuard)) return std::nullopt;
    if (text) *text = errorText(promise.error());
    return errorCode(promise.error());
}

class BackendContract : public testing::TestWithParam<SubjectMaker> {
protected:
    void SetUp() override { subject = GetParam().make(); }
    Backend& backend() { return subject.backend; }
    Subject subject;
};

TEST_P(BackendContract, SignInAndSignUpErrorsAreTheServicesOwnAndTellNoAccountApart) {
    if (!subject.addAccount) {
        // Only the desktop user: every sign-in needs a cloud account.
        std::string text;
        EXPECT_EQ(awaitError(backend().account->signIn("ada@example.org", "secret1"), &text),
                  BackendError::Code::cloudAccountNeeded);
        EXPECT_EQ(text, cloudAccountNeededText);
        EXPECT_EQ(awaitError(backend().account->signUp("ada@example.org", "secret1")),
                  BackendError::Code::cloudAccountNeeded);
        EXPECT_FALSE(backend().account->canSignOut());
        return;
    }
    subject.addAccount("ada@example.org", "secret1");
    struct Case {
        const char* name;
        bool signUp;
        std::string email, password;
        BackendError::Code code;
    };
    const std::vector<Case> cases{
        {"wrong password", false, "ada@example.org", "wrong!!", BackendError::Code::wrongCredentials},
        {"unknown address", false, "bob@example.org", "secret1", BackendError::Code::wrongCredentials},
        {"address in use", true, "ada@example.org", "another1", BackendError::Code::emailInUse},
        {"weak password", true, "bob@example.org", "123", BackendError::Code::weakPassword},
        {"no address", true, "bob.example.org", "secret1", BackendError::Code::invalidEmail},
    };
    std::set<std::string> credentialTexts;
    for (const auto& c : cases) {
        std::string text;
        const auto answer = c.signUp ? backend().account->signUp(c.email, c.password)
                                     : backend().account->signIn(c.email, c.password);
        EXPECT_EQ(awaitError(answer, &text), c.code) << c.name << ": " << text;
        if (c.code == BackendError::Code::wrongCredentials) credentialTexts.insert(text);
        EXPECT_FALSE(backend().account->currentUser()) << c.name;
    }
    EXPECT_EQ(credentialTexts, std::set<std::string>{wrongCredentialsText});

    const auto in = await(backend().account->signIn("ada@example.org", "secret1"));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->email, "ada@example.org");
    EXPECT_FALSE(in->uid.empty());
    EXPECT_EQ(backend().account->currentUser(), in);
    const auto up = await(backend().account->signUp("bob@example.org", "secret2"));
    ASSERT_TRUE(up);
    EXPECT_NE(up->uid, in->uid);
    EXPECT_TRUE(backend().account->canSignOut());
    EXPECT_TRUE(await(backend().account->signOut()));
    EXPECT_FALSE(backend().account->currentUser());
}

TEST_P(BackendContract, TheFirstNotificationComesAfterRegisteringThenOnePerChange) {
    std::vector<std::optional<AccountUser>> heard;
    const auto handle = backend().account->addStateListener(
        [&](const std::optional<AccountUser>& user) { heard.push_back(user); });
    EXPECT_TRUE(heard.empty()) << "heard from inside the registration";
    ASSERT_TRUE(spinUntil([&] { return heard.size() == 1; }));
    if (!subject.addAccount) {
        ASSERT_TRUE(heard[0]);
        EXPECT_EQ(heard[0], backend().account->currentUser());
    } else {
        EXPECT_FALSE(heard[0]);
        subject.addAccount("ada@example.org", "secret1");
        ASSERT_TRUE(await(backend().account->signIn("ada@example.org", "secret1")));
        ASSERT_TRUE(spinUntil([&] { return heard.size() == 2; }));
        EXPECT_EQ(heard[1]->email, "ada@example.org");
        ASSERT_TRUE(await(backend().account->signOut()));
        ASSERT_TRUE(spinUntil([&] { return heard.size() == 3; }));
        EXPECT_FALSE(heard[2]);
    }
    backend().account->removeStateListener(handle);
    testsupport::spin(50);
    EXPECT_LE(heard.size(), 3u);
}

TEST_P(BackendContract, ValueObserversHearTheValueNowThenEachChangeInOrder) {
    if (subject.signIn) subject.signIn();
    auto& db = *backend().database;
    ASSERT_TRUE(await(db.setValue("contract/a", {{"n", 1}})));
    std::vector<nlohmann::json> heard;
    const auto handle = db.observeValue("contract/a/n", [&](const nlohmann::json& v) { heard.push_back(v); });
    ASSERT_TRUE(spinUntil([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0], 1);
    for (int n = 2; n <= 5; ++n) db.setValue("contract/a/n", n);
    // A write above the path reaches it; an equal value is not heard again.
    db.setValue("contract/a", {{"n", 5}, {"other", true}});
    db.setValue("contract", nullptr);
    ASSERT_TRUE(spinUntil([&] { return heard.size() == 6; }));
    testsupport::spin(100);
    EXPECT_EQ(heard, (std::vector<nlohmann::json>{1, 2, 3, 4, 5, nullptr}));
    db.removeObserver(handle);
    ASSERT_TRUE(await(db.setValue("contract/a/n", 9)));
    testsupport::spin(100);
    EXPECT_EQ(heard.size(), 6u);
    EXPECT_EQ(await(db.value("contract/a")), (nlohmann::json{{"n", 9}}));
    EXPECT_EQ(await(db.value("contract/none")), nullptr);
}

TEST_P(BackendContract, PushKeysSortInTheOrderTheyWereMadeAndChildAddedFollowsIt) {
    if (subject.signIn) subject.signIn();
    auto& db = *backend().database;
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i) {
        const auto key = await(db.push("contractList", {{"i", i}}));
        ASSERT_TRUE(key);
        keys.push_back(*key);
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    std::vector<std::string> added;
    std::vector<int> values;
    db.observeChildAdded("contractList", [&](const std::string& key, const nlohmann::json& v) {
        added.push_back(key);
        values.push_back(v["i"].get<int>());
    });
    ASSERT_TRUE(spinUntil([&] { return added.size() == 40; }));
    const auto later = await(db.push("contractList", {{"i", 40}}));
    ASSERT_TRUE(later);
    keys.push_back(*later);
    ASSERT_TRUE(spinUntil([&] { return added.size() == 41; }));
    EXPECT_EQ(added, keys);
    for (int i = 0; i <= 40; ++i) EXPECT_EQ(values[std::size_t(i)], i);
}

TEST_P(BackendContract, PathsThatCouldNestOrEscapeAreRefused) {
    if (subject.signIn) subject.signIn();
    auto& db = *backend().database;
    for (const char* path : {"users/a.b", "users/a#b", "users/$x", "users/[0]", "users//x", "", "users/x/"})
        EXPECT_EQ(awaitError(db.setValue(path, 1)), BackendError::Code::invalidPath) << path;
    const std::string tag = databaseKey("App: a/b.c#d$e[f]%");
    EXPECT_EQ(tag.find_first_of("/.#$[]"), std::string::npos);
    ASSERT_TRUE(await(db.setValue("tags/" + tag, true)));
    EXPECT_EQ(await(db.value("tags")), (nlohmann::json{{tag, true}}));
    for (const char* path : {"../x", "a/../b", "a//b", "./a"})
        EXPECT_EQ(awaitError(backend().storage->put(path, "x", {})), BackendError::Code::invalidPath) << path;
}

TEST_P(BackendContract, ObjectsArePutReadDescribedAndDeleted) {
    if (subject.signIn) subject.signIn();
    auto& storage = *backend().storage;
    const QByteArray png("\x89PNG\r\n\x1a\nbytes\0with a zero", 26);
    ObjectMetadata meta;
    meta.contentType = "image/png";
    meta.customMetadata = {{"date-created", "2024-03-01T12:05:09.250Z"}};
    ASSERT_TRUE(await(storage.put("contract/folder/one.png", png, meta)));
    EXPECT_EQ(await(storage.get("contract/folder/one.png")), png);
    const auto described = await(storage.metadata("contract/folder/one.png"));
    ASSERT_TRUE(described);
    EXPECT_EQ(described->contentType, "image/png");
    EXPECT_EQ(described->size, png.size());
    EXPECT_EQ(described->customMetadata, meta.customMetadata);
    const auto address = await(storage.downloadURL("contract/folder/one.png"));
    ASSERT_TRUE(address);
    EXPECT_FALSE(address->empty());
    ASSERT_TRUE(await(storage.remove("contract/folder/one.png")));
    EXPECT_EQ(awaitError(storage.get("contract/folder/one.png")), BackendError::Code::notFound);
    EXPECT_EQ(awaitError(storage.metadata("contract/folder/one.png")), BackendError::Code::notFound);
    EXPECT_EQ(awaitError(storage.remove("contract/folder/one.png")), BackendError::Code::notFound);
}

TEST_P(BackendContract, FunctionsAnswerAResultAnErrorOrNeither) {
    if (subject.signIn) subject.signIn();
    auto& functions = *backend().functions;
    if (!subject.setFunctionAnswer) {
        for (const char* name : {"listStorage", "createStorage", "getUserBucketStat", "logInTokenUrl"}) {
            std::string text;
            EXPECT_EQ(awaitError(functions.call(name, nlohmann::json::object()), &text),
                      BackendError::Code::cloudAccountNeeded)
                << name;
            EXPECT_EQ(text, cloudAccountNeededText);
        }
        return;
    }
    subject.setFunctionAnswer("listStorage", {{"result", {{"buckets", {"b1"}}}}});
    subject.setFunctionAnswer("createStorage", {{"error", {{"message", "quota reached"}}}});
    subject.setFunctionAnswer("generateKey", nlohmann::json::object());
    EXPECT_EQ(await(functions.call("listStorage", {{"x", 1}})), (nlohmann::json{{"buckets", {"b1"}}}));
    std::string text;
    EXPECT_EQ(awaitError(functions.call("createStorage", {}), &text), BackendError::Code::functionError);
    EXPECT_EQ(text, "quota reached");
    EXPECT_EQ(awaitError(functions.call("generateKey", {})), BackendError::Code::noDataNoError);
}

INSTANTIATE_TEST_SUITE_P(Implementations, BackendContract, testing::ValuesIn(subjectMakers()),
                         [](const testing::TestParamInfo<SubjectMaker>& info) { return info.param.name; });

}  // namespace
