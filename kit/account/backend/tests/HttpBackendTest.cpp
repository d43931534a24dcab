// test-labels: backend keyring
// The HTTP client against the loopback backend: sign-in state that
// outlives the process only in the Secret Service, answers the client must
// not believe, and the addresses it refuses.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QTest>
#include <thread>

#include "EventLoop.h"
#include "HangGuard.h"
#include "LogCapture.h"
#include "LoopbackBackendControl.h"
#include "PngBytes.h"
#include "PromiseWait.h"
#include "account/Analytics.h"
#include "account/MnemixSession.h"
#include "account/SharedImage.h"
#include "account/backend/HttpBackend.h"
#include "account/backend/TreeDatabase.h"
#include "platform/Keychain.h"
#include "platform/net/Http.h"

using namespace mnemix::backend;
using testsupport::backendControl;
using testsupport::spinUntil;

namespace {

using testsupport::settled;

std::optional<std::string> storedSecret(platform::SecretStore& store, const std::string& key) {
    bool done = false;
    std::optional<std::string> value;
    store.read(key, [&](std::optional<std::string> v, std::string) {
        value = std::move(v);
        done = true;
    });
    spinUntil([&] { return done; });
    return value;
}

// The loopback backend's long answers so far (begun, ended, body bytes
// sent), asked without running the event loop (the caller keeps the main
// thread busy).
nlohmann::json streamedWithoutEvents() {
    platform::http::Request request;
    request.method = "POST";
    request.url = *testsupport::loopbackBackendURL() + "/_test/streamed";
    request.body = "{}";
    request.headers.push_back({"Content-Type", "application/json"});
    auto answer = nlohmann::json::parse(platform::http::perform(request).body, nullptr, false);
    return answer.is_object() ? answer : nlohmann::json::object();
}

// What an observation heard: its values, and its end.
struct Heard {
    std::vector<nlohmann::json> values;
    std::vector<std::string> failures;
};
void observe(RealtimeDatabase& database, const std::string& path, Heard& heard) {
    database.observeValue(
        path, [&heard](const nlohmann::json& v) { heard.values.push_back(v); },
        [&heard](const BackendError& e) { heard.failures.push_back(e.what()); });
}

template <class T>
mnemix::Promise<bool> asked(mnemix::Promise<T> promise) {
    mnemix::Promise<bool> done;
    promise.then(
        mnemix::executors::main, [done](const auto&) { done.fulfill(true); },
        [done](std::exception_ptr error) { done.reject(error); });
    return done;
}

class HttpBackend : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::loopbackBackendURL()) << "the rig started no loopback backend";
        backendControl("reset");
        configuration.url = *testsupport::loopbackBackendURL();
        configuration.timeoutSeconds = testsupport::hangGuard.count();
        backendControl("accounts", {{"email", "ada@example.org"}, {"password", "secret1"}});
        // No sign-in of an earlier test is restored.
        bool removed = false;
        secrets->remove("backend sign-in " + configuration.url, [&](const std::string&) { removed = true; });
        ASSERT_TRUE(spinUntil([&] { return removed; }));
    }
    Backend make() { return makeHttpBackend(configuration, secrets); }
    // The first sign-in-state notification of a fresh client.
    std::optional<AccountUser> firstState(AccountService& account) {
        std::optional<std::optional<AccountUser>> heard;
        const auto handle = account.addStateListener([&](const auto& user) {
            if (!heard) heard = user;
        });
        EXPECT_TRUE(spinUntil([&] { return heard.has_value(); }));
        account.removeStateListener(handle);
        return heard.value_or(std::nullopt);
    }

    // A sign-in kept by an earlier client, with 7 at its "x", and a service
    // that checks tokens; the account's id.
    std::string storedSignInOfAService() {
        auto earlier = make();
        firstState(*earlier.account);
        const auto in = settled(earlier.account->signIn("ada@example.org", "secret1"));
        if (!in.isFulfilled()) return {};
        const std::string uid = in.get().uid;
        if (!settled(earlier.database->setValue("users/" + uid + "/x", 7)).isFulfilled()) return {};
        backendControl("functions/listStorage", {{"result", {{"files", nlohmann::json::array()}}}});
        backendControl("requireToken", {{"on", true}});
        return uid;
    }

    BackendConfiguration configuration;
    std::shared_ptr<platform::SecretStore> secrets = platform::makeSystemSecretStore("pilvar-http-test");
};

TEST_F(HttpBackend, TheSignInOutlivesTheProcessOnlyInTheSecretServiceAndSignOutRemovesIt) {
    std::string key;
    std::string refreshToken;
    {
        auto backend = make();
        EXPECT_FALSE(firstState(*backend.account));
        ASSERT_TRUE(settled(backend.account->signIn("ada@example.org", "secret1")).isFulfilled());
        key = std::static_pointer_cast<HttpAccountService>(backend.account)->secretKey();
        const auto stored = storedSecret(*secrets, key);
        ASSERT_TRUE(stored);
        refreshToken = nlohmann::json::parse(*stored)["refreshToken"];
        EXPECT_FALSE(refreshToken.empty());
    }
    // No file of the home holds the token.
    QDirIterator files(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.size() < 50'000'000 && file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(file.readAll().contains(QByteArray::fromStdString(refreshToken)))
                << file.fileName().toStdString();
        }
    }
    {
        // A restart reports the account in its very first notification.
        auto backend = make();
        mnemix::MnemixSession session(backend);
        int loggedIn = 0;
        session.start([](auto&) {}, [&](auto&) { ++loggedIn; });
        ASSERT_TRUE(spinUntil([&] { return session.authEvents == 1; }));
        ASSERT_TRUE(session.user);
        EXPECT_EQ(session.user->email, "ada@example.org");
        EXPECT_EQ(loggedIn, 1);
        // The renewed token lets the account write.
        ASSERT_TRUE(spinUntil([&] { return backend.account->currentUser().has_value(); }));
        EXPECT_TRUE(
            settled(backend.database->setValue("users/" + session.user->uid + "/x", 1)).isFulfilled());
        ASSERT_TRUE(settled(backend.account->signOut()).isFulfilled());
        EXPECT_FALSE(storedSecret(*secrets, key));
        ASSERT_TRUE(spinUntil([&] { return session.authEvents == 2; }));
        EXPECT_FALSE(session.started());
    }
    // Signed out for good: the next start finds nobody.
    auto backend = make();
    EXPECT_FALSE(firstState(*backend.account));
}

TEST_F(HttpBackend, EachSequenceOfSignInStatesCallsTheSessionsHandlers) {
    struct Case {
        const char* name;
        bool signedInAtStart;
        enum class Then { nothing, signOut, signIn, sameEmailNewUid } then;
        int loggedIn, loggedOut;
        const char* emailAttribute;  // afterwards; "" for none
    };
    const std::vector<Case> cases{
        {"[none]", false, Case::Then::nothing, 0, 0, "earlier@example.org"},
        {"[account]", true, Case::Then::nothing, 1, 0, "earlier@example.org"},
        {"[account, none]", true, Case::Then::signOut, 1, 1, ""},
        {"[none, account]", false, Case::Then::signIn, 1, 0, "ada@example.org"},
        {"same e-mail, new uid", true, Case::Then::sameEmailNewUid, 2, 1, "ada@example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signedInAtStart) {
            // Signed in by an earlier run of the app.
            auto earlier = make();
            firstState(*earlier.account);
            ASSERT_TRUE(settled(earlier.account->signIn("ada@example.org", "secret1")).isFulfilled());
        }
        auto& analytics = mnemix::Analytics::shared();
        analytics.userAttributes = {{"email", "earlier@example.org"}};
        auto backend = make();
        mnemix::MnemixSession session(backend);
        int loggedIn = 0, loggedOut = 0;
        session.start([](auto&) {}, [&](auto&) { ++loggedIn; }, [&](auto&) { ++loggedOut; });
        ASSERT_TRUE(spinUntil([&] { return session.authEvents == 1; }));
        const auto first = session.user;
        int events = 1;
        if (c.then == Case::Then::signOut || c.then == Case::Then::sameEmailNewUid) {
            ASSERT_TRUE(settled(backend.account->signOut()).isFulfilled());
            ++events;
        }
        if (c.then == Case::Then::sameEmailNewUid) {
            backendControl("accounts/remove", {{"email", "ada@example.org"}});
            ASSERT_TRUE(settled(mnemix::User::signUp("ada@example.org", "secret2")).isFulfilled());
            ++events;
        }
        if (c.then == Case::Then::signIn) {
            ASSERT_TRUE(settled(mnemix::User::signIn("ada@example.org", "secret1")).isFulfilled());
            ++events;
        }
        ASSERT_TRUE(spinUntil([&] { return session.authEvents == events; }));
        testsupport::spin(50);
        EXPECT_EQ(session.authEvents, events);
        EXPECT_EQ(loggedIn, c.loggedIn);
        EXPECT_EQ(loggedOut, c.loggedOut);
        const auto attribute = analytics.userAttributes.find("email");
        if (*c.emailAttribute) {
            EXPECT_EQ(attribute == analytics.userAttributes.end() ? nlohmann::json() : attribute->second,
                      c.emailAttribute);
        } else {
            EXPECT_EQ(attribute, analytics.userAttributes.end());
        }
        if (c.then == Case::Then::sameEmailNewUid) {
            ASSERT_TRUE(first && session.user);
            EXPECT_NE(first->uid, session.user->uid);
            EXPECT_EQ(mnemix::User::users()["ada@example.org"], session.user);
        }
        if (session.started()) settled(backend.account->signOut());
        backendControl("reset");
        backendControl("accounts", {{"email", "ada@example.org"}, {"password", "secret1"}});
    }
}

TEST_F(HttpBackend, ASharedImageIsReadBackFromItsDownloadAddress) {
    auto backend = make();
    mnemix::MnemixSession session(backend);
    ASSERT_TRUE(settled(backend.account->signIn("ada@example.org", "secret1")).isFulfilled());
    auto image =
        std::make_shared<mnemix::SharedImage>(testsupport::pngBytes({5, 2}, Qt::blue), mnemix::Date::now());
    const auto upload = settled(image->upload());
    ASSERT_TRUE(upload.isFulfilled()) << errorText(upload.error());
    EXPECT_EQ(image->downloadURL->find("ada"), std::string::npos) << *image->downloadURL;
    const auto loaded = settled(mnemix::SharedImage(*image->downloadURL, std::nullopt).loadImage());
    ASSERT_TRUE(loaded.isFulfilled()) << errorText(loaded.error());
    EXPECT_EQ(loaded.value()->size(), QSize(5, 2));
    settled(backend.account->signOut());
}

TEST_F(HttpBackend, ARevokedSignInEndsAtTheNextStart) {
    {
        auto backend = make();
        firstState(*backend.account);
        ASSERT_TRUE(settled(backend.account->signIn("ada@example.org", "secret1")).isFulfilled());
    }
    backendControl("accounts/remove", {{"email", "ada@example.org"}});
    auto backend = make();
    std::vector<std::optional<AccountUser>> heard;
    backend.account->addStateListener([&](const auto& user) { heard.push_back(user); });
    ASSERT_TRUE(spinUntil([&] { return heard.size() == 2; }));
    EXPECT_TRUE(heard[0]);
    EXPECT_FALSE(heard[1]);
}

TEST_F(HttpBackend, AStoredSignInRefusedAfterANewSignInLeavesTheNewOne) {
    {
        auto backend = make();
        firstState(*backend.account);
        ASSERT_TRUE(settled(backend.account->signIn("ada@example.org", "secret1")).isFulfilled());
    }
    // The service forgot the stored sign-in; the user signs in again before
    // its renewal's refusal arrives (the backend holds it back until then).
    backendControl("reset");
    backendControl("accounts", {{"email", "ada@example.org"}, {"password", "secret1"}});
    backendControl("fault", {{"prefix", "/v1/accounts/token"}, {"kind", "hold"}});
    auto backend = make();
    ASSERT_TRUE(firstState(*backend.account)) << "the stored sign-in is read first";
    ASSERT_TRUE(spinUntil([] { return backendControl("renewals").value("renewals", 0) >= 1; }));
    const auto signedIn = settled(backend.account->signIn("ada@example.org", "secret1"));
    ASSERT_TRUE(signedIn.isFulfilled());
    EXPECT_EQ(backendControl("release").value("released", 0), 1);
    // A round trip after the refusal was sent: its answer is handled by then.
    settled(backend.database->value("users/" + signedIn.get().uid + "/x"));
    QTest::qWait(200);
    ASSERT_TRUE(backend.account->currentUser());
    EXPECT_EQ(backend.account->currentUser()->uid, signedIn.get().uid);
    const auto key = std::static_pointer_cast<HttpAccountService>(backend.account)->secretKey();
    EXPECT_TRUE(storedSecret(*secrets, key));
    EXPECT_TRUE(settled(backend.database->setValue("users/" + signedIn.get().uid + "/x", 1)).isFulfilled());
}

TEST_F(HttpBackend, AnswersTheClientCannotBelieveFailAndChangeNothing) {
    auto backend = make();
    firstState(*backend.account);
    // The stalled requests go through a client of their own with a short
    // time-out; every answer that comes has the hang guard.
    configuration.timeoutSeconds = 2;
    auto impatient = make();
    firstState(*impatient.account);
    ASSERT_TRUE(settled(backend.database->setValue("state/n", 1)).isFulfilled());
    struct Case {
        const char* name;
        const char* kind;
        BackendError::Code code;
    };
    for (const auto& c :
         std::vector<Case>{{"malformed JSON", "malformedJSON", BackendError::Code::malformedAnswer},
                           {"neither data nor error", "noDataNoError", BackendError::Code::noDataNoError},
                           {"no answer in time", "stall", BackendError::Code::timeout}}) {
        SCOPED_TRACE(c.name);
        Backend& client = c.code == BackendError::Code::timeout ? impatient : backend;
        backendControl("fault", {{"prefix", "/v1/db/"}, {"kind", c.kind}});
        const auto read = settled(client.database->value("state/n"));
        EXPECT_EQ(errorCode(read.error()), c.code) << errorText(read.error());
        backendControl("fault", {{"prefix", "/v1/functions/"}, {"kind", c.kind}});
        const auto called = settled(client.functions->call("listStorage", {}));
        EXPECT_TRUE(called.isRejected());
        backendControl("fault", {{"prefix", "/v1/accounts/"}, {"kind", c.kind}});
        const auto signedIn = settled(client.account->signIn("ada@example.org", "secret1"));
        EXPECT_TRUE(signedIn.isRejected());
        EXPECT_FALSE(client.account->currentUser());
        EXPECT_EQ(settled(backend.database->value("state/n")).value(), 1);
    }

    // A dropped observer connection: the observer hears the error once, and
    // what it heard before stays; a new observation works again.
    std::vector<nlohmann::json> values;
    std::vector<std::string> errors;
    backend.database->observeValue(
        "state/n", [&](const nlohmann::json& v) { values.push_back(v); },
        [&](const BackendError& e) { errors.push_back(e.what()); });
    ASSERT_TRUE(spinUntil([&] { return values.size() == 1; }));
    backendControl("dropObservers");
    ASSERT_TRUE(spinUntil([&] { return errors.size() == 1; }));
    settled(backend.database->setValue("state/n", 2));
    testsupport::spin(200);
    EXPECT_EQ(values, std::vector<nlohmann::json>{1});
    EXPECT_EQ(errors.size(), 1u);
    std::vector<nlohmann::json> again;
    backend.database->observeValue("state/n", [&](const nlohmann::json& v) { again.push_back(v); });
    ASSERT_TRUE(spinUntil([&] { return again.size() == 1; }));
    EXPECT_EQ(again[0], 2);
}

// Every record of an account lives under its id, so an id that cannot be a
// database key is refused at sign-in, and one an earlier build kept is
// forgotten at the next start instead of failing the app.
TEST_F(HttpBackend, AnAccountIdThatCannotMakeAPathIsRefused) {
    int n = 0;
    for (const std::string& uid :
         std::vector<std::string>{"../x", "a.b", "a#b", "a$b", "a[b]", "a/b", std::string(129, 'u')}) {
        SCOPED_TRACE(uid);
        const std::string email = "odd" + std::to_string(++n) + "@example.org";
        backendControl("accounts", {{"email", email}, {"password", "secret1"}, {"uid", uid}});
        auto backend = make();
        firstState(*backend.account);
        const auto signedIn = settled(backend.account->signIn(email, "secret1"));
        ASSERT_TRUE(signedIn.isRejected());
        EXPECT_NE(errorText(signedIn.error()).find("an id that cannot be used"), std::string::npos)
            << errorText(signedIn.error());
        EXPECT_FALSE(backend.account->currentUser());
        EXPECT_FALSE(storedSecret(*secrets, "backend sign-in " + configuration.url));
    }

    // Stored by an earlier build.
    const std::string key = "backend sign-in " + configuration.url;
    bool written = false;
    secrets->write(key, R"({"uid":"../x","refreshToken":"t","email":"ada@example.org"})",
                   [&](const std::string&) { written = true; });
    ASSERT_TRUE(spinUntil([&] { return written; }));
    auto backend = make();
    EXPECT_FALSE(firstState(*backend.account));
    EXPECT_TRUE(spinUntil([&] { return !storedSecret(*secrets, key); }));

    // An observation of a path such an id makes fails, never throws.
    TreeDatabase tree;
    for (RealtimeDatabase* database :
         {static_cast<RealtimeDatabase*>(backend.database.get()), static_cast<RealtimeDatabase*>(&tree)}) {
        std::vector<BackendError::Code> failures;
        EXPECT_NO_THROW(database->observeValue(
            "users/../x/chatDebugAllowed",
            [](const nlohmann::json&) { ADD_FAILURE() << "a value was heard"; },
            [&](const BackendError& error) { failures.push_back(error.code()); }));
        EXPECT_NO_THROW(database->observeChildAdded(
            "users/a.b", [](const std::string&, const nlohmann::json&) {},
            [&](const BackendError& error) { failures.push_back(error.code()); }));
        EXPECT_TRUE(spinUntil([&] { return failures.size() == 2; }));
        EXPECT_EQ(failures, std::vector<BackendError::Code>(2, BackendError::Code::invalidPath));
    }
}

// Answers are read only up to what their kind may hold: the rest is never
// kept, and the request fails saying so.
TEST_F(HttpBackend, AnAnswerLongerThanItsKindReadsIsRefused) {
    auto backend = make();
    firstState(*backend.account);
    ASSERT_TRUE(settled(backend.account->signIn("ada@example.org", "secret1")).isFulfilled());
    ASSERT_TRUE(settled(backend.database->setValue("state/n", 1)).isFulfilled());
    ASSERT_TRUE(settled(backend.storage->put("shared/a.bin", "abc", {"application/octet-stream", 3, {}}))
                    .isFulfilled());
    backendControl("functions/listStorage", {{"result", {{"files", nlohmann::json::array()}}}});
    struct Case {
        const char* name;
        const char* prefix;
        const char* kind;
        qint64 bytes;
        std::function<mnemix::Promise<bool>()> ask;
    };
    const std::vector<Case> cases{
        {"a database value, its length announced", "/v1/db/", "longBody", HttpConnection::jsonAnswerLimit + 1,
         [&] { return asked(backend.database->value("state/n")); }},
        {"a database value, its length unannounced", "/v1/db/", "longBodyUnannounced",
         HttpConnection::jsonAnswerLimit + (1 << 20),
         [&] { return asked(backend.database->value("state/n")); }},
        {"a function's answer", "/v1/functions/", "longBodyUnannounced",
         HttpConnection::jsonAnswerLimit + (1 << 20),
         [&] { return asked(backend.functions->call("listStorage", {})); }},
        {"an object", "/v1/objects/", "longBody", HttpConnection::objectAnswerLimit + 1,
         [&] { return asked(backend.storage->get("shared/a.bin")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        backendControl("fault", {{"prefix", c.prefix}, {"kind", c.kind}, {"bytes", c.bytes}});
        const auto answer = settled(c.ask());
        ASSERT_TRUE(answer.isRejected());
        EXPECT_EQ(errorCode(answer.error()), BackendError::Code::malformedAnswer);
        EXPECT_NE(errorText(answer.error()).find("answer is longer than"), std::string::npos)
            << errorText(answer.error());
        const qint64 limit = std::string(c.prefix) == "/v1/objects/" ? HttpConnection::objectAnswerLimit
                                                                     : HttpConnection::jsonAnswerLimit;
        EXPECT_TRUE(log.contains("is longer than " + std::to_string(limit) + " bytes; refused"))
            << testing::PrintToString(log.messages());
        // The next answer of that kind is read as ever.
        EXPECT_TRUE(settled(c.ask()).isFulfilled());
    }

    // An observer's message is bounded alike: the connection ends, saying so.
    testsupport::LogCapture log;
    ASSERT_TRUE(settled(backend.database->setValue(
                            "state/long", std::string(std::size_t(HttpConnection::jsonAnswerLimit), 'x')))
                    .isFulfilled());
    std::vector<BackendError::Code> failures;
    backend.database->observeValue(
        "state/long", [](const nlohmann::json&) { ADD_FAILURE() << "the long value was taken"; },
        [&](const BackendError& error) { failures.push_back(error.code()); });
    ASSERT_TRUE(spinUntil([&] { return !failures.empty(); }));
    EXPECT_TRUE(log.contains("observer message longer than")) << testing::PrintToString(log.messages());
}

// Answers are read by a worker of their own and the transfer stops at the
// bound: while the main thread is busy (as at the app's start), the client
// takes in no more of a long answer than the bound and what the sockets
// hold between the two processes, whichever request it answers.
TEST_F(HttpBackend, ALongAnswerIsNotTakenInWhileTheMainThreadIsBusy) {
    {
        auto earlier = make();
        firstState(*earlier.account);
        ASSERT_TRUE(settled(earlier.account->signIn("ada@example.org", "secret1")).isFulfilled());
    }
    constexpr qint64 answerBytes = 600LL << 20;
    // The kernel's buffers of a loopback connection and the backend's last
    // write (a megabyte).
    constexpr qint64 inFlight = 8LL << 20;
    constexpr qint64 mostTaken = HttpConnection::jsonAnswerLimit + inFlight;
    struct Case {
        const char* name;
        const char* prefix;
        std::function<mnemix::Promise<bool>(Backend&)> ask;
    };
    const std::vector<Case> cases{
        {"the token renewal at start", "/v1/accounts/token", {}},
        {"a database value", "/v1/db/", [](Backend& b) { return asked(b.database->value("state/n")); }},
        {"a function's answer", "/v1/functions/",
         [](Backend& b) { return asked(b.functions->call("listStorage", {})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Its body a second after its head.
        backendControl(
            "fault",
            {{"prefix", c.prefix}, {"kind", "longBodyUnannounced"}, {"bytes", answerBytes}, {"delay", 1000}});
        const auto counts = backendControl("streamed");
        const qint64 before = counts.value("streamed", qint64(0));
        const int answersBefore = counts.value("answers", 0);
        const int endedBefore = counts.value("ended", 0);
        testsupport::LogCapture log;
        auto backend = make();
        firstState(*backend.account);
        const auto answer = c.ask ? c.ask(backend) : mnemix::Promise<bool>();
        ASSERT_TRUE(
            spinUntil([&] { return backendControl("streamed").value("answers", 0) > answersBefore; }));
        // From the answer's head on, the main thread takes no events until
        // the service stopped sending (its client went, or it sent all).
        const auto start = std::chrono::steady_clock::now();
        nlohmann::json now = streamedWithoutEvents();
        while (now.value("ended", 0) == endedBefore &&
               std::chrono::steady_clock::now() - start < testsupport::hangGuard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = streamedWithoutEvents();
        }
        ASSERT_GT(now.value("ended", 0), endedBefore) << "the answer was still being sent";
        const qint64 sent = now.value("streamed", qint64(0)) - before;
        std::printf("%s: the client took in at most %lld of %lld bytes (bound %lld)\n", c.name,
                    static_cast<long long>(sent), static_cast<long long>(answerBytes),
                    static_cast<long long>(HttpConnection::jsonAnswerLimit));
        EXPECT_LE(sent, mostTaken) << "the client took in more than the bound while the main thread was busy";
        if (c.ask) {
            const auto refused = settled(answer);
            ASSERT_TRUE(refused.isRejected());
            EXPECT_NE(errorText(refused.error()).find("answer is longer than"), std::string::npos);
        } else {
            ASSERT_TRUE(spinUntil([&] { return log.contains("/v1/accounts/token is longer than"); }))
                << testing::PrintToString(log.messages());
        }
    }
}

// The configured time-out bounds the whole answer, not only a pause in it:
// a slow answer that would reach its bound only after minutes is cut at the
// time-out, whichever request it answers.
TEST_F(HttpBackend, TheTimeOutBoundsTheWholeAnswer) {
    auto backend = make();
    firstState(*backend.account);
    ASSERT_TRUE(settled(backend.account->signIn("ada@example.org", "secret1")).isFulfilled());
    ASSERT_TRUE(settled(backend.storage->put("shared/a.bin", "abc", {"application/octet-stream", 3, {}}))
                    .isFulfilled());
    configuration.timeoutSeconds = 2;
    auto impatient = make();
    firstState(*impatient.account);
    ASSERT_TRUE(settled(impatient.account->signIn("ada@example.org", "secret1")).isFulfilled());
    struct Case {
        const char* name;
        const char* prefix;
        std::function<mnemix::Promise<bool>()> ask;
    };
    const std::vector<Case> cases{
        {"a database value", "/v1/db/", [&] { return asked(impatient.database->value("state/n")); }},
        {"a function's answer", "/v1/functions/",
         [&] { return asked(impatient.functions->call("listStorage", {})); }},
        {"an object", "/v1/objects/", [&] { return asked(impatient.storage->get("shared/a.bin")); }},
        {"a sign-in", "/v1/accounts/",
         [&] { return asked(impatient.account->signIn("ada@example.org", "secret1")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        // 100 MB at 200 KB/s: 84 s to the 16 MiB bound.
        backendControl(
            "fault", {{"prefix", c.prefix}, {"kind", "slowBody"}, {"bytes", 100'000'000}, {"rate", 200'000}});
        const auto answer = settled(c.ask());
        ASSERT_TRUE(answer.isRejected());
        EXPECT_EQ(errorCode(answer.error()), BackendError::Code::timeout) << errorText(answer.error());
        EXPECT_TRUE(log.contains("took longer than the time-out")) << testing::PrintToString(log.messages());
    }
}

// At a start with a stored sign-in, what needs the account's token (the
// observer connection, functions, records) waits for its renewal, so a
// service that checks tokens takes it.
TEST_F(HttpBackend, RequestsThatNeedTheTokenWaitForItsRenewal) {
    const std::string uid = storedSignInOfAService();
    ASSERT_FALSE(uid.empty());
    // The renewal is held back until the requests were made.
    backendControl("fault", {{"prefix", "/v1/accounts/token"}, {"kind", "hold"}});
    auto backend = make();
    Heard heard;
    observe(*backend.database, "users/" + uid + "/x", heard);
    const auto called = backend.functions->call("listStorage", {});
    const auto read = backend.database->value("users/" + uid + "/x");
    ASSERT_TRUE(spinUntil([] { return backendControl("renewals").value("renewals", 0) >= 1; }));
    testsupport::spin(300);
    EXPECT_TRUE(called.isPending());
    EXPECT_EQ(backendControl("release").value("released", 0), 1);
    const auto call = settled(called);
    EXPECT_TRUE(call.isFulfilled()) << errorText(call.error());
    const auto value = settled(read);
    ASSERT_TRUE(value.isFulfilled()) << errorText(value.error());
    EXPECT_EQ(value.get(), 7);
    ASSERT_TRUE(spinUntil([&] { return !heard.values.empty() || !heard.failures.empty(); }));
    EXPECT_EQ(heard.values, std::vector<nlohmann::json>{7}) << testing::PrintToString(heard.failures);
}

// A renewal that fails (the service unreachable for a while) is tried again
// after a growing pause; what needs the token waits for it meanwhile and goes
// with it, and the account shows what is wrong once it failed a few times,
// until a renewal is in.
TEST_F(HttpBackend, AFailedRenewalIsTriedAgainWhileTheRequestsWaitForTheToken) {
    const std::string uid = storedSignInOfAService();
    ASSERT_FALSE(uid.empty());
    backendControl("fault", {{"prefix", "/v1/accounts/token"}, {"kind", "unreachable"}, {"times", 3}});
    auto backend = make();
    std::vector<std::optional<std::string>> problems;
    backend.account->addStateListener(
        [&](const auto&) { problems.push_back(backend.account->signInProblem()); });
    Heard heard;
    observe(*backend.database, "users/" + uid + "/x", heard);
    const auto called = backend.functions->call("listStorage", {});
    ASSERT_TRUE(spinUntil([&] { return !problems.empty() && problems.back(); }));
    EXPECT_TRUE(called.isPending());
    EXPECT_NE(problems.back()->find("injected failure"), std::string::npos) << *problems.back();
    const auto call = settled(called);
    EXPECT_TRUE(call.isFulfilled()) << errorText(call.error());
    ASSERT_TRUE(spinUntil([&] { return !problems.back(); }));
    EXPECT_EQ(backend.account->currentUser()->uid, uid);
    ASSERT_TRUE(spinUntil([&] { return !heard.values.empty() || !heard.failures.empty(); }));
    EXPECT_EQ(heard.values, std::vector<nlohmann::json>{7}) << testing::PrintToString(heard.failures);
}

TEST_F(HttpBackend, OnlyHttpsOrThisMachinesLoopbackIsSpokenTo) {
    for (const char* url : {"http://backend.example.org", "http://10.0.0.1:8080", "http://127.0.0.2",
                            "ws://127.0.0.1", "file:///etc/passwd"}) {
        BackendConfiguration c;
        c.url = url;
        EXPECT_THROW(makeHttpBackend(c, nullptr), BackendConfigurationError) << url;
    }
    // The IPv6 loopback serves the same service.
    configuration.url = *testsupport::loopbackBackendURL(true);
    auto backend = make();
    firstState(*backend.account);
    const auto in = settled(backend.account->signIn("ada@example.org", "secret1"));
    ASSERT_TRUE(in.isFulfilled()) << errorText(in.error());
    EXPECT_EQ(in.value()->email, "ada@example.org");
    settled(backend.account->signOut());
}

}  // namespace
