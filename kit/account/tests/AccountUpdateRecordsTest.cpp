// test-labels: backend keyring
// The account's update records over the loopback backend: what a
// signed-in user writes under "users/<uid>/updateInfo", and the completion
// written once after an update.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "EventLoop.h"
#include "LoopbackAccount.h"
#include "account/MnemixSession.h"

namespace {

using mnemix::MnemixSession;
using testsupport::spinUntil;

struct UpdateRecordsAccount {
    mnemix::backend::Backend backend = testsupport::signedInLoopbackBackend("pilvar-account-update-test");
    std::unique_ptr<MnemixSession> session;

    UpdateRecordsAccount() {
        if (!backend.account) return;
        session = std::make_unique<MnemixSession>(backend);
        session->start([](MnemixSession&) {});
        EXPECT_TRUE(spinUntil([&] { return session->user != nullptr; }, testsupport::hangGuard));
    }
    nlohmann::json record(const std::string& path) {
        const auto value = backend.database->value(path);
        EXPECT_TRUE(spinUntil([&] { return !value.isPending(); }, testsupport::hangGuard));
        return value.isFulfilled() ? value.get() : nlohmann::json();
    }
};

bool isUpdateDate(const nlohmann::json& v) {
    static const QRegularExpression date(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{4}$)");
    return v.is_string() && date.match(QString::fromStdString(v.get<std::string>())).hasMatch();
}

TEST(AccountUpdateRecords, RequestedThenCompletedOnceAfterTheNextSignedInStart) {
    UpdateRecordsAccount s;
    ASSERT_TRUE(s.session && s.session->user);
    const std::string path = "users/" + s.session->user->uid + "/updateInfo";

    // Without the flag nothing is completed.
    s.session->reportUpdateCompleted();
    testsupport::spin(200);
    EXPECT_EQ(s.record(path), nullptr);

    s.session->user->setUpdateRequested("0.1.0", "60");
    ASSERT_TRUE(spinUntil([&] { return s.record(path).is_object(); }, testsupport::hangGuard));
    auto info = s.record(path);
    EXPECT_EQ(info["fromVersion"], "0.1.0");
    EXPECT_EQ(info["toVersion"], "60");
    EXPECT_TRUE(isUpdateDate(info["updateRequested"])) << info.dump();
    EXPECT_FALSE(info.contains("updateCompleted"));

    s.session->setUpdateCompletedAfterLogin = true;
    s.session->reportUpdateCompleted();
    EXPECT_FALSE(s.session->setUpdateCompletedAfterLogin);
    ASSERT_TRUE(
        spinUntil([&] { return s.record(path).contains("updateCompleted"); }, testsupport::hangGuard));
    info = s.record(path);
    EXPECT_TRUE(isUpdateDate(info["updateCompleted"]));
    EXPECT_EQ(info["fromVersion"], "0.1.0");

    // A second request replaces the record, completion included.
    s.session->user->setUpdateRequested("0.2.0", "61");
    ASSERT_TRUE(spinUntil([&] { return s.record(path)["toVersion"] == "61"; }, testsupport::hangGuard));
    EXPECT_FALSE(s.record(path).contains("updateCompleted"));
}

}  // namespace
