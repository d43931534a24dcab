// The account session over the in-memory backend: which handlers each
// sequence of sign-in states calls, the user cache and its flag, and the
// records the user writes.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "EventLoop.h"
#include "MemoryBackend.h"
#include "account/Analytics.h"
#include "account/MnemixSession.h"
#include "platform/UserDefaults.h"

using mnemix::Analytics;
using mnemix::MnemixSession;
using mnemix::User;
using testsupport::spinUntil;

namespace {

struct Handlers {
    int loggedIn = 0;
    int loggedOut = 0;
    std::vector<std::string> emails;
};

// A fresh backend and a session over it, started with counting handlers.
struct Fixture {
    std::shared_ptr<testsupport::MemoryBackend> memory = std::make_shared<testsupport::MemoryBackend>();
    std::unique_ptr<MnemixSession> session;
    Handlers handlers;

    void start() {
        session = std::make_unique<MnemixSession>(memory->backend());
        session->start([](MnemixSession&) {},
                       [this](MnemixSession& s) {
                           ++handlers.loggedIn;
                           handlers.emails.push_back(s.user ? s.user->email : "<none>");
                       },
                       [this](MnemixSession&) { ++handlers.loggedOut; });
    }
    void settle(int events) {
        ASSERT_TRUE(spinUntil([&] { return session->authEvents >= events; })) << session->authEvents;
        testsupport::spin(20);
    }
    template <class T>
    T await(const mnemix::Promise<T>& promise) {
        EXPECT_TRUE(spinUntil([&] { return !promise.isPending(); }));
        return promise.get();
    }
    nlohmann::json record(const std::string& path) { return await(memory->database->value(path)); }
};

std::string uniqueEmail(const std::string& name) {
    static int n = 0;
    return name + std::to_string(++n) + "@example.org";
}

TEST(MnemixSession, EachSequenceOfSignInStatesCallsTheHandlersAsTheSessionPromises) {
    struct Case {
        const char* name;
        bool signedInAtStart;
        // After the first notification: sign out, sign in, or a new account
        // under the same address.
        enum class Then { nothing, signOut, signIn, sameEmailNewUid } then;
        int loggedIn, loggedOut;
        // The analytics e-mail attribute afterwards: kept (the earlier
        // one), the account's, or removed.
        enum class Attribute { kept, account, removed } attribute;
    };
    const std::vector<Case> cases{
        {"[none]", false, Case::Then::nothing, 0, 0, Case::Attribute::kept},
        {"[account]", true, Case::Then::nothing, 1, 0, Case::Attribute::kept},
        {"[account, none]", true, Case::Then::signOut, 1, 1, Case::Attribute::removed},
        {"[none, account]", false, Case::Then::signIn, 1, 0, Case::Attribute::account},
        {"same e-mail, new uid", true, Case::Then::sameEmailNewUid, 2, 1, Case::Attribute::account},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const std::string email = uniqueEmail("ada");
        f.memory->account->book.create(email, "secret1");
        if (c.signedInAtStart) f.await(f.memory->account->signIn(email, "secret1"));
        Analytics::shared().userAttributes = {{"email", "earlier@example.org"}};
        f.start();
        f.settle(1);
        EXPECT_EQ(f.session->started(), c.signedInAtStart);
        std::shared_ptr<User> first = f.session->user;
        int events = 1;
        switch (c.then) {
            case Case::Then::nothing:
                break;
            case Case::Then::signOut:
                f.await(f.memory->account->signOut());
                events = 2;
                break;
            case Case::Then::signIn:
                f.await(User::signIn(email, "secret1"));
                events = 2;
                break;
            case Case::Then::sameEmailNewUid:
                // The account was deleted and made again.
                f.memory->account->setCurrent(std::nullopt);
                f.memory->account->book.remove(email);
                f.await(f.memory->account->signUp(email, "secret2"));
                events = 3;
                break;
        }
        f.settle(events);
        EXPECT_EQ(f.session->authEvents, events);
        EXPECT_EQ(f.handlers.loggedIn, c.loggedIn);
        EXPECT_EQ(f.handlers.loggedOut, c.loggedOut);
        const auto attribute = Analytics::shared().userAttributes.find("email");
        switch (c.attribute) {
            case Case::Attribute::kept:
                ASSERT_NE(attribute, Analytics::shared().userAttributes.end());
                EXPECT_EQ(attribute->second, "earlier@example.org");
                break;
            case Case::Attribute::account:
                ASSERT_NE(attribute, Analytics::shared().userAttributes.end());
                EXPECT_EQ(attribute->second, email);
                break;
            case Case::Attribute::removed:
                EXPECT_EQ(attribute, Analytics::shared().userAttributes.end());
                break;
        }
        if (c.then == Case::Then::sameEmailNewUid) {
            ASSERT_TRUE(first && f.session->user);
            EXPECT_NE(first, f.session->user);
            EXPECT_NE(first->uid, f.session->user->uid);
            EXPECT_EQ(User::users()[email], f.session->user);
            // The new user follows its own uid's flag, the old one not.
            f.memory->database->setValue("users/" + f.session->user->uid + "/chatDebugAllowed", true);
            EXPECT_TRUE(spinUntil([&] { return f.session->user->chatDebugAllowed; }));
            EXPECT_FALSE(first->chatDebugAllowed);
        }
        if (c.signedInAtStart && c.then == Case::Then::nothing) {
            // Signing in with the same account again gives the same object.
            EXPECT_EQ(User::findBy(email, first->uid), first);
        }
    }
}

TEST(MnemixSession, StartRunsTheClosureAtOnceAndKeepsTheLatestHandlers) {
    Fixture f;
    f.session = std::make_unique<MnemixSession>(f.memory->backend());
    int ran = 0, older = 0, newer = 0;
    f.session->start([&](MnemixSession& s) { ran += s.authEvents == 0; }, [&](MnemixSession&) { ++older; });
    EXPECT_EQ(ran, 1);
    f.session->start([&](MnemixSession&) { ++ran; }, [&](MnemixSession&) { ++newer; });
    const std::string email = uniqueEmail("bea");
    f.memory->account->book.create(email, "secret1");
    f.await(User::signIn(email, "secret1"));
    f.settle(2);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(older, 0);
    EXPECT_EQ(newer, 1);
}

TEST(User, ChatDebugAllowedIsTrueOnlyForABoolean) {
    struct Case {
        const char* name;
        std::optional<nlohmann::json> stored;
        bool allowed;
    };
    for (const auto& c : std::vector<Case>{{"true", true, true},
                                           {"the text true", "true", false},
                                           {"missing", std::nullopt, false},
                                           {"false", false, false}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const std::string email = uniqueEmail("cid");
        const auto account = f.memory->account->book.create(email, "secret1");
        if (c.stored)
            f.await(f.memory->database->setValue("users/" + account.uid + "/chatDebugAllowed", *c.stored));
        f.start();
        f.await(User::signIn(email, "secret1"));
        f.settle(2);
        ASSERT_TRUE(f.session->user);
        testsupport::spin(50);
        EXPECT_EQ(f.session->user->chatDebugAllowed, c.allowed);
    }
}

TEST(User, SignInPassesTheServicesErrorAndRefusesAnIncompleteResult) {
    Fixture f;
    f.start();
    const std::string email = uniqueEmail("dan");
    f.memory->account->book.create(email, "secret1");
    const auto wrong = User::signIn(email, "nope!!");
    ASSERT_TRUE(spinUntil([&] { return !wrong.isPending(); }));
    EXPECT_EQ(mnemix::backend::errorCode(wrong.error()),
              mnemix::backend::BackendError::Code::wrongCredentials);

    // An account service whose answer holds no address.
    struct NoAddress : testsupport::MemoryAccountService {
        mnemix::Promise<mnemix::backend::AccountUser> signIn(const std::string&,
                                                             const std::string&) override {
            return mnemix::Promise<mnemix::backend::AccountUser>::fulfilled({"u-no-address", std::nullopt});
        }
    };
    auto backend = f.memory->backend();
    backend.account = std::make_shared<NoAddress>();
    MnemixSession other(backend);
    const auto incomplete = User::signIn(email, "secret1");
    ASSERT_TRUE(spinUntil([&] { return !incomplete.isPending(); }));
    try {
        std::rethrow_exception(incomplete.error());
    } catch (const User::MyError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("result is incomplete ", 0), 0u) << error.what();
    } catch (...) {
        ADD_FAILURE() << "not MyError";
    }
}

TEST(User, RecordsAreWrittenUnderTheSignedInAccount) {
    Fixture f;
    f.start();
    auto& defaults = platform::UserDefaults::standard();
    const QRegularExpression date(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{4}$)");
    const auto isDate = [&](const nlohmann::json& v) {
        return v.is_string() && date.match(QString::fromStdString(v.get<std::string>())).hasMatch();
    };

    // Nothing is written while nobody is signed in.
    User nobody("x@example.org", "u-x");
    nobody.createUserRecord();
    nobody.markLastActive();
    testsupport::spin(20);
    EXPECT_EQ(f.record("users"), nullptr);

    struct Origin {
        const char* name;
        std::optional<std::string> downloadEmail;
        bool written;
    };
    for (const auto& o : std::vector<Origin>{{"no download address", std::nullopt, false},
                                             {"the account's own", "", false},
                                             {"another address", "friend@example.org", true}}) {
        SCOPED_TRACE(o.name);
        const std::string email = uniqueEmail("eva");
        f.memory->account->book.create(email, "secret1");
        const auto user = f.await(User::signIn(email, "secret1"));
        defaults.set("t52DownloadSource", std::string("newsletter"));
        if (o.downloadEmail)
            defaults.set("t52DownloadEmail", o.downloadEmail->empty() ? email : *o.downloadEmail);
        else
            defaults.remove("t52DownloadEmail");
        user->createUserRecord();
        testsupport::spin(20);
        const auto record = f.record("users/" + user->uid);
        EXPECT_EQ(record["email"], email);
        EXPECT_EQ(record["source"], "newsletter");
        EXPECT_TRUE(isDate(record["onboardingFlags"]["lastActive"]));
        EXPECT_EQ(record["onboardingFlags"]["lastMnemix"], "never");
        EXPECT_EQ(record.contains("originatingEmail"), o.written);
        if (o.written) {
            EXPECT_EQ(record["originatingEmail"], "friend@example.org");
        }
    }

    ASSERT_TRUE(spinUntil([&] { return f.session->user != nullptr; }));
    const auto user = f.session->user;
    const std::string uid = f.memory->account->currentUser()->uid;
    user->markTourCompleted();
    user->markLastMnemix();
    user->setUserTag("Timeline: a/b.c");
    testsupport::spin(20);
    const auto record = f.record("users/" + uid);
    EXPECT_EQ(record["onboardingFlags"]["tourCompleted"], "true");
    EXPECT_TRUE(isDate(record["onboardingFlags"]["lastMnemix"]));
    EXPECT_TRUE(isDate(record["tags"]["App: Tour Finished"]));
    EXPECT_TRUE(isDate(record["tags"]["App: Open Mnemix"]));
    // A tag with path characters stays one key.
    EXPECT_TRUE(isDate(record["tags"]["Timeline: a%2Fb%2Ec"]));
}

TEST(User, SignOutClearsTheWholeSettingsDomain) {
    Fixture f;
    f.start();
    const std::string email = uniqueEmail("fay");
    f.memory->account->book.create(email, "secret1");
    const auto user = f.await(User::signIn(email, "secret1"));
    auto& defaults = platform::UserDefaults::standard();
    defaults.set("TNButtonHidden", true);
    defaults.set("t52DownloadSource", std::string("web"));
    f.settle(2);
    user->signOut();
    f.settle(3);
    EXPECT_EQ(f.handlers.loggedOut, 1);
    EXPECT_FALSE(f.session->started());
    EXPECT_TRUE(spinUntil([&] { return defaults.persistentDomain().empty(); }));
}

TEST(Favorite, KeepsTheFirstFourAddressesPaddedWithEmptyTexts) {
    Fixture f;
    f.start();
    const std::string email = uniqueEmail("gus");
    f.memory->account->book.create(email, "secret1");
    f.await(User::signIn(email, "secret1"));
    f.await(mnemix::Favorite::add("two", {"a@x.org", "b@x.org"}));
    f.await(mnemix::Favorite::add("six", {"1@x", "2@x", "3@x", "4@x", "5@x", "6@x"}));
    testsupport::spin(20);
    const auto all = f.record("favorite");
    ASSERT_EQ(all.size(), 2u);
    std::vector<nlohmann::json> groups;
    for (const auto& [key, value] : all.items()) groups.push_back(value);
    EXPECT_EQ(groups[0], (nlohmann::json{{"user", email},
                                         {"groupName", "two"},
                                         {"email1", "a@x.org"},
                                         {"email2", "b@x.org"},
                                         {"email3", ""},
                                         {"email4", ""}}));
    EXPECT_EQ(groups[1], (nlohmann::json{{"user", email},
                                         {"groupName", "six"},
                                         {"email1", "1@x"},
                                         {"email2", "2@x"},
                                         {"email3", "3@x"},
                                         {"email4", "4@x"}}));
}

TEST(Analytics, KeepsOnlyTheLastEmailAndEventsChangeNothing) {
    auto& analytics = Analytics::shared();
    analytics.userAttributes.clear();
    analytics.logOut();
    EXPECT_TRUE(analytics.userAttributes.empty());
    analytics.logLogin("a@x.org");
    analytics.logLogin("b@x.org");
    analytics.log(mnemix::LogEvent::didLaunchApp, nlohmann::json{{"k", 1}});
    EXPECT_EQ(analytics.userAttributes, (std::map<std::string, nlohmann::json>{{"email", "b@x.org"}}));
    // Texts copied as they are, misspellings included.
    EXPECT_EQ(mnemix::rawValue(mnemix::LogEvent::resetPasswordSuccessfull), "Reset password SUCCESSFULL");
    EXPECT_EQ(mnemix::rawValue(mnemix::LogEvent::onboardingLoginSuccessfullStep),
              "Onboarding Log In Successfull Step Done");
    EXPECT_EQ(mnemix::rawValue(mnemix::LogEvent::cpuPerHourUpdated), "CPU cycles per hour");
}

}  // namespace
