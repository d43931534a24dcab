// test-labels: threads
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QColor>
#include <any>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "EventLoop.h"
#include "common/Stats.h"
#include "communicator/IOLoop.h"
#include "recorder/AppToRecorderProtocol.h"
#include "recorder/RecorderIPCUpdates.h"
#include "recorder/RecorderToAppProtocol.h"
#include "recorder/UpdatePublisher.h"

namespace mnemix {
namespace {

using ostrivan::Connection;
using testsupport::spinUntil;

// What a fake receiver does with a reply block.
enum class ReplyMode { answer, drop, hold, raise };

// Records every call it receives (selector and argument tuple) and answers
// reply blocks with the tuple the test put in `nextReply`.
class IPCRecording {
public:
    struct Call {
        std::string selector;
        std::any args;
    };

    void setNextReply(std::any reply) {
        std::lock_guard lock(mutex_);
        nextReply_ = std::move(reply);
    }
    void setMode(ReplyMode mode) {
        std::lock_guard lock(mutex_);
        mode_ = mode;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t count(const std::string& selector) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& c : calls_) n += c.selector == selector;
        return n;
    }
    // Answers the held reply blocks now (after the link is gone).
    void releaseHeld() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (auto& answer : held) answer();
    }

protected:
    template <class Args>
    void hit(const char* selector, Args args) {
        std::lock_guard lock(mutex_);
        calls_.push_back({selector, std::any(std::move(args))});
    }
    template <class Args, class... R>
    void hit(const char* selector, Args args, std::function<void(R...)> reply) {
        using Values = std::tuple<std::decay_t<R>...>;
        std::function<void()> answer;
        ReplyMode mode;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({selector, std::any(std::move(args))});
            mode = mode_;
            const Values* values = std::any_cast<Values>(&nextReply_);
            Values v = values ? *values : Values{};
            answer = [reply = std::move(reply), v] { std::apply(reply, v); };
            if (mode == ReplyMode::hold) held_.push_back(answer);
        }
        if (mode == ReplyMode::raise) throw std::runtime_error("receiver broke");
        if (mode == ReplyMode::answer) answer();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::any nextReply_;
    ReplyMode mode_ = ReplyMode::answer;
    std::vector<std::function<void()>> held_;
};

#define ARGS(...) std::make_tuple(__VA_ARGS__)

class FakeRecorder : public AppToRecorderProtocol, public IPCRecording {
public:
    void setEmail(std::string email) override { hit("setEmail:", ARGS(email)); }
    void start(BoolReply r) override { hit("start:", ARGS(), r); }
    void stop() override { hit("stop", ARGS()); }
    void grabFrame2After(double after, GrabFrame2Requester::Reply r) override {
        hit("grabFrame2After::", ARGS(after), r);
    }
    void grabFrameAfter(double after, GrabFrameReply r) override { hit("grabFrameAfter::", ARGS(after), r); }
    void flush(Empty r) override { hit("flush:", ARGS(), r); }
    void getFramesSinceFlush(bool flush, bool screenShot, std::int64_t since, FramesReply r) override {
        hit("getFramesSinceFlush:screenShot:since:onCompletion:", ARGS(flush, screenShot, since), r);
    }
    void terminate(Empty r) override { hit("terminate:", ARGS(), r); }
    void isRunning(BoolReply r) override { hit("isRunning:", ARGS(), r); }
    void whitelistWindowID(std::uint32_t w) override { hit("whitelistWindowID:", ARGS(w)); }
    void blockWindowID(std::uint32_t w) override { hit("blockWindowID:", ARGS(w)); }
    void whitelistOCRWindowID(std::uint32_t w) override { hit("whitelistOCRWindowID:", ARGS(w)); }
    void getBrowserState(std::function<void(Data)> r) override { hit("getBrowserState:", ARGS(), r); }
    void callJSWithWebSessionId(std::int64_t id, std::string f, Data a, OptionalDataReply r) override {
        hit("callJSWithWebSessionId:function:args:completion:", ARGS(id, f, a), r);
    }
    void connectBrowserWithBundleId(std::string b, std::optional<std::string> p, double t,
                                    ConnectBrowserReply r) override {
        hit("connectBrowserWithBundleId:profile:startTimeout:completion:", ARGS(b, p, t), r);
    }
    void getInstalledPluginVersions(PluginVersionsReply r) override {
        hit("getInstalledPluginVersions:", ARGS(), r);
    }
    void getTabScreenshotWithTabID(std::int64_t t, std::int64_t s, TabScreenshotReply r) override {
        hit("getTabScreenshotWithTabID:sessionID:completion:", ARGS(t, s), r);
    }
    void getAllBrowserTabs(OptionalDataReply r) override { hit("getAllBrowserTabs:", ARGS(), r); }
    void updateVisitedLocationAliasWithId(std::string id, std::string alias, BoolTextReply r) override {
        hit("updateVisitedLocationAliasWithId:alias:completionHandler:", ARGS(id, alias), r);
    }
    void tagMomentWithDate(Date d, std::string t, std::optional<std::map<std::string, std::string>> data,
                           std::optional<QUuid> f, BoolTextReply r) override {
        hit("tagMomentWithDate:type:data:folderId:completionHandler:", ARGS(d, t, data, f), r);
    }
    void taggedMomentAction(std::string a, Data j, BoolReply r) override {
        hit("taggedMomentAction:::", ARGS(a, j), r);
    }
    void folderAction(std::string a, Data j, BoolReply r) override { hit("folderAction:::", ARGS(a, j), r); }
    void videoCallAction(std::string a, Data j, BoolReply r) override {
        hit("videoCallAction:::", ARGS(a, j), r);
    }
    void updateCallRecordingWithSaveAudio(bool s, bool t, BoolReply r) override {
        hit("updateCallRecordingWithSaveAudio:transcribe::", ARGS(s, t), r);
    }
    void startAudioCapture(BoolReply r) override { hit("startAudioCapture:", ARGS(), r); }
    void stopAudioCapture(BoolReply r) override { hit("stopAudioCapture:", ARGS(), r); }
    void startCallRecordingWithPid(std::int32_t pid, CallRecordingReply r) override {
        hit("startCallRecordingWithPid:completion:", ARGS(pid), r);
    }
    void stopCallRecordingWithPid(std::int32_t pid, Empty r) override {
        hit("stopCallRecordingWithPid:completion:", ARGS(pid), r);
    }
    void toggleDictation() override { hit("toggleDictation", ARGS()); }
    void crash() override { hit("crash", ARGS()); }
    void showDebugPreview() override { hit("showDebugPreview", ARGS()); }
    void XPCUpdatePublisherMessageWithRoom(std::string room, std::string action, Data payload,
                                           std::optional<Data> data) override {
        hit("XPCUpdatePublisherMessageWithRoom:action:payload:data:", ARGS(room, action, payload, data));
        AppToRecorderProtocol::XPCUpdatePublisherMessageWithRoom(room, action, payload, data);
    }
    void setStoragePrefsWithMinimumFreeSpace(std::optional<std::string> a, std::optional<std::string> b,
                                             std::optional<std::string> c) override {
        hit("setStoragePrefsWithMinimumFreeSpace:requiredFreeSpace:maximumUsedSpace:", ARGS(a, b, c));
    }
    void getCG2AppWindowMappingWithCompletion(WindowMappingReply r) override {
        hit("getCG2AppWindowMappingWithCompletion:", ARGS(), r);
    }
    void getAppWindowFromCGWithCgWindowId(std::uint32_t w, AppWindowReply r) override {
        hit("getAppWindowFromCGWithCgWindowId:completion:", ARGS(w), r);
    }
    void getStatsWithCompletion(StatsReply r) override { hit("getStatsWithCompletion:", ARGS(), r); }
    void getMovieWritersWithCompletion(TextReply r) override {
        hit("getMovieWritersWithCompletion:", ARGS(), r);
    }
    void getOCRUtilityStatusWithCompletion(OCRStatusReply r) override {
        hit("getOCRUtilityStatusWithCompletion:", ARGS(), r);
    }
    void updateOCRUtilityWithRunning(bool running) override {
        hit("updateOCRUtilityWithRunning:", ARGS(running));
    }
    void toggleOCRUtility() override { hit("toggleOCRUtility", ARGS()); }
    void handleExtensionMessage(std::string n, Data m, OptionalDataReply r) override {
        hit("handleExtensionMessage::completion:", ARGS(n, m), r);
    }
};

class IPCFakeApp : public RecorderToAppProtocol, public IPCRecording {
public:
    void updateStatistics(RecorderStatistics s) override { hit("updateStatistics:", ARGS(s)); }
    void permissionsDidChange() override { hit("permissionsDidChange", ARGS()); }
    void imAlive(std::int32_t pid) override { hit("imAlive:", ARGS(pid)); }
    void updateHardwareAcceleratedEncodingWithIsEnabled(bool e) override {
        hit("updateHardwareAcceleratedEncodingWithIsEnabled:", ARGS(e));
    }
    void didRaiseException(std::int64_t code, std::optional<Data> d) override {
        hit("didRaiseException::", ARGS(code, d));
    }
    void extensionsAreConnected(bool c) override { hit("extensionsAreConnected:", ARGS(c)); }
    void callMonitorNotificationWithName(std::int64_t n, std::int64_t id) override {
        hit("callMonitorNotificationWithName:callId:", ARGS(n, id));
    }
    void XPCUpdatePublisherMessageWithRoom(std::string room, std::string action, Data payload,
                                           std::optional<Data> data) override {
        hit("XPCUpdatePublisherMessageWithRoom:action:payload:data:", ARGS(room, action, payload, data));
        RecorderToAppProtocol::XPCUpdatePublisherMessageWithRoom(room, action, payload, data);
    }
    void publishExtensionMessageWithChannel(std::string c, std::string e, std::optional<Data> d) override {
        hit("publishExtensionMessageWithChannel:event:data:", ARGS(c, e, d));
    }
    void didCaptureOCRWithId(std::int64_t id, CMTime p, std::string t, std::string a, std::string b,
                             std::string u, std::string x) override {
        hit("didCaptureOCRWithId:position:title:appName:bundleID:url:text:", ARGS(id, p, t, a, b, u, x));
    }
    void didCloseWritersWithBrackets(std::vector<std::string> b) override {
        hit("didCloseWritersWithBrackets:", ARGS(b));
    }
    void storageDidUpdate(Data s) override { hit("storageDidUpdate:", ARGS(s)); }
};

// The two ends of one app⇄recorder link over a socket pair: the app side
// exports the recorder-to-app dispatcher, the recorder side the other one.
struct Link {
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<IPCFakeApp> app = std::make_shared<IPCFakeApp>();
    std::shared_ptr<Connection> appEnd, recorderEnd;
    int recorderFd = -1;  // owned by recorderEnd
    std::shared_ptr<AppToRecorderProxy> toRecorder;
    std::shared_ptr<RecorderToAppProxy> toApp;

    std::mutex mutex;
    std::vector<std::pair<QString, QString>> errors;  // (selector, error) seen by the app's proxy

    Link() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        appEnd = Connection::make(ostrivan::UniqueFd(fds[0]));
        recorderFd = fds[1];
        recorderEnd = Connection::make(ostrivan::UniqueFd(fds[1]));
        appEnd->setExportedInterface(recorderToAppInterface());
        appEnd->setExportedObject(std::make_shared<RecorderToAppDispatcher>(app));
        recorderEnd->setExportedInterface(appToRecorderInterface());
        recorderEnd->setExportedObject(std::make_shared<AppToRecorderDispatcher>(recorder));
        appEnd->resume();
        recorderEnd->resume();
        toRecorder = std::make_shared<AppToRecorderProxy>(appEnd, [this](const QString& s, const QString& e) {
            std::lock_guard lock(mutex);
            errors.emplace_back(s, e);
        });
        toApp = std::make_shared<RecorderToAppProxy>(recorderEnd);
    }
    ~Link() {
        appEnd->invalidate();
        recorderEnd->invalidate();
        // The closes run on the I/O thread and may fail replies into this
        // link's error list: wait for them before it goes.
        std::promise<void> closed;
        ostrivan::IOLoop::shared().post([&closed] { closed.set_value(); });
        closed.get_future().wait();
    }
    std::vector<std::pair<QString, QString>> errorList() {
        std::lock_guard lock(mutex);
        return errors;
    }
};

// MARK: a table row per selector

template <bool hasReply, class Params>
struct ArgsOf {
    using type = Params;
};
template <class Params>
struct ArgsOf<true, Params> {
    using type = decltype(ipc_detail::firstElements<Params>(
        std::make_index_sequence<std::tuple_size_v<Params> - 1>{}));
};
template <bool hasReply, class Last>
struct ReplyOf {
    using type = std::tuple<>;
};
template <class Last>
struct ReplyOf<true, Last> {
    using type = typename ipc_detail::ReplyTraits<Last>::Values;
};

template <class M>
struct Method;
template <class C, class... P>
struct Method<void (C::*)(P...)> {
    using Iface = C;
    using Last = typename ipc_detail::LastParam<P...>::type;
    static constexpr bool hasReply = ipc_detail::ReplyTraits<Last>::value;
    using Args = typename ArgsOf<hasReply, std::tuple<std::decay_t<P>...>>::type;
    using Reply = typename ReplyOf<hasReply, Last>::type;
};

template <class Iface>
struct Row {
    std::string selector;
    bool hasReply;
    std::any reply;  // what the receiver answers
    // Calls the proxy; `done` gets the reply values (once per reply).
    std::function<void(Iface&, std::function<void(std::any)> done)> invoke;
    std::function<bool(const std::any& recorded)> argsMatch;
    std::function<bool(const std::any& received)> replyMatches;
};

template <auto M>
Row<typename Method<decltype(M)>::Iface> row(const char* selector, typename Method<decltype(M)>::Args args,
                                             typename Method<decltype(M)>::Reply reply = {}) {
    using Info = Method<decltype(M)>;
    using Args = typename Info::Args;
    using Reply = typename Info::Reply;
    Row<typename Info::Iface> r;
    r.selector = selector;
    r.hasReply = Info::hasReply;
    r.reply = reply;
    r.invoke = [args](typename Info::Iface& target, std::function<void(std::any)> done) {
        std::apply(
            [&](auto... a) {
                if constexpr (Info::hasReply) {
                    typename Info::Last block = [done](auto... values) { done(std::any(Reply{values...})); };
                    (target.*M)(std::move(a)..., std::move(block));
                } else {
                    (target.*M)(std::move(a)...);
                }
            },
            args);
    };
    r.argsMatch = [args](const std::any& recorded) {
        const Args* got = std::any_cast<Args>(&recorded);
        return got && *got == args;
    };
    r.replyMatches = [reply](const std::any& received) {
        const Reply* got = std::any_cast<Reply>(&received);
        return got && *got == reply;
    };
    return r;
}

Data ipcBytes(const std::string& text) {
    return Data(text.begin(), text.end());
}

QImage sampleImage() {
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 128));
    image.setPixelColor(1, 1, QColor(200, 100, 50, 255));
    return image;
}

RecorderStatistics sampleStatistics() {
    RecorderStatistics s;
    s.cpuPerHour = 42;
    s.frameCount = 1234567;
    s.lastLocation = RecorderStatistics::Location{59.43, 24.75};
    s.systemEventStatistics = {{"NSWorkspaceDidWakeNotification", 3}};
    s.globalEventStatistics = {{"keyDown", 99}};
    s.sessionUptime = 3600.5;
    s.interval = 2.0;
    s.outputPath = "/home/u/Recordings";
    return s;
}

const QUuid folder = QUuid::fromString(QStringLiteral("{7C9E6679-7425-40DE-944B-E07FC1F90AE7}"));
using Strings = std::map<std::string, std::string>;
using P = AppToRecorderProtocol;
using A = RecorderToAppProtocol;

std::vector<Row<P>> appToRecorderRows() {
    const ScreenInfo screens(Date{700000000.25}, {QRectF(0, 0, 1920, 1080), QRectF(1920, -120, 1280, 1024)});
    return {
        row<&P::setEmail>("setEmail:", {"someone@example.org"}),
        row<&P::start>("start:", {}, {true}),
        row<&P::stop>("stop", {}),
        row<&P::grabFrame2After>("grabFrame2After::", {0.25}, {sampleImage(), ipcBytes(R"({"time":600})")}),
        row<&P::grabFrameAfter>("grabFrameAfter::", {1.5}, {Date{700000000.5}, sampleImage(), screens}),
        row<&P::flush>("flush:", {}, {}),
        row<&P::getFramesSinceFlush>(
            "getFramesSinceFlush:screenShot:since:onCompletion:", {true, false, 1040000000000LL},
            {{7u, 4294967295u}, {1040000000600LL, -1}, {0, 5}, {{7u, "/r/a.mp4"}}}),
        row<&P::terminate>("terminate:", {}, {}),
        row<&P::isRunning>("isRunning:", {}, {false}),
        row<&P::whitelistWindowID>("whitelistWindowID:", {4294967295u}),
        row<&P::blockWindowID>("blockWindowID:", {0x3a00007u}),
        row<&P::whitelistOCRWindowID>("whitelistOCRWindowID:", {12u}),
        row<&P::getBrowserState>("getBrowserState:", {}, {ipcBytes("[]")}),
        row<&P::callJSWithWebSessionId>("callJSWithWebSessionId:function:args:completion:",
                                        {-5, "getSelection", ipcBytes(R"({"a":1})")}, {ipcBytes(R"("x")")}),
        row<&P::connectBrowserWithBundleId>("connectBrowserWithBundleId:profile:startTimeout:completion:",
                                            {"com.google.Chrome", std::nullopt, 30.0},
                                            {{1, 2}, std::nullopt}),
        row<&P::getInstalledPluginVersions>(
            "getInstalledPluginVersions:", {},
            {{{{"browserName", "Firefox"}, {"userAgent", "nil"}, {"extensionVersion", "1.2"}}}}),
        row<&P::getTabScreenshotWithTabID>("getTabScreenshotWithTabID:sessionID:completion:", {9, 3},
                                           {std::nullopt, Date{1.0}}),
        row<&P::getAllBrowserTabs>("getAllBrowserTabs:", {}, {std::nullopt}),
        row<&P::updateVisitedLocationAliasWithId>(
            "updateVisitedLocationAliasWithId:alias:completionHandler:", {"place-1", "Home ✓"}, {true, ""}),
        row<&P::tagMomentWithDate>("tagMomentWithDate:type:data:folderId:completionHandler:",
                                   {Date{1.5}, "tag:moment", Strings{{"k", "v"}}, folder},
                                   {false, "disk I/O error"}),
        row<&P::taggedMomentAction>("taggedMomentAction:::", {"delete", ipcBytes(R"({"id":1})")}, {true}),
        row<&P::folderAction>("folderAction:::", {"save", ipcBytes(R"({"name":"F"})")}, {false}),
        row<&P::videoCallAction>("videoCallAction:::", {"deleteData", ipcBytes(R"({"id":4})")}, {true}),
        row<&P::updateCallRecordingWithSaveAudio>(
            "updateCallRecordingWithSaveAudio:transcribe::", {false, true}, {true}),
        row<&P::startAudioCapture>("startAudioCapture:", {}, {true}),
        row<&P::stopAudioCapture>("stopAudioCapture:", {}, {true}),
        row<&P::startCallRecordingWithPid>("startCallRecordingWithPid:completion:", {-2147483647 - 1},
                                           {std::string("No running app with pid -2147483648")}),
        row<&P::stopCallRecordingWithPid>("stopCallRecordingWithPid:completion:", {2147483647}, {}),
        row<&P::toggleDictation>("toggleDictation", {}),
        row<&P::crash>("crash", {}),
        row<&P::showDebugPreview>("showDebugPreview", {}),
        row<&P::XPCUpdatePublisherMessageWithRoom>(
            "XPCUpdatePublisherMessageWithRoom:action:payload:data:",
            {"IPCTest.roundTrip", "insert", ipcBytes("{}"), std::nullopt}),
        row<&P::setStoragePrefsWithMinimumFreeSpace>(
            "setStoragePrefsWithMinimumFreeSpace:requiredFreeSpace:maximumUsedSpace:",
            {std::string("10 GB"), std::nullopt, std::string("50%")}),
        row<&P::getCG2AppWindowMappingWithCompletion>("getCG2AppWindowMappingWithCompletion:", {},
                                                      {{{12u, -1}, {4294967295u, 9007199254740993LL}}}),
        row<&P::getAppWindowFromCGWithCgWindowId>("getAppWindowFromCGWithCgWindowId:completion:", {77u},
                                                  {true, 5, false, -1}),
        row<&P::getStatsWithCompletion>("getStatsWithCompletion:", {},
                                        {{{"calls:x", 1}, {"size:big", 18446744073709551615ULL}}}),
        row<&P::getMovieWritersWithCompletion>("getMovieWritersWithCompletion:", {},
                                               {"gate: open\nwriter 1"}),
        row<&P::getOCRUtilityStatusWithCompletion>("getOCRUtilityStatusWithCompletion:", {},
                                                   {true, false, 10, 20, 30, 12.5}),
        row<&P::updateOCRUtilityWithRunning>("updateOCRUtilityWithRunning:", {true}),
        row<&P::toggleOCRUtility>("toggleOCRUtility", {}),
        row<&P::handleExtensionMessage>("handleExtensionMessage::completion:", {"m", Data{}}, {std::nullopt}),
    };
}

std::vector<Row<A>> recorderToAppRows() {
    return {
        row<&A::updateStatistics>("updateStatistics:", {sampleStatistics()}),
        row<&A::permissionsDidChange>("permissionsDidChange", {}),
        row<&A::imAlive>("imAlive:", {4242}),
        row<&A::updateHardwareAcceleratedEncodingWithIsEnabled>(
            "updateHardwareAcceleratedEncodingWithIsEnabled:", {true}),
        row<&A::didRaiseException>("didRaiseException::",
                                   {rawValue(RecorderException::outputFolderLocked), std::nullopt}),
        row<&A::extensionsAreConnected>("extensionsAreConnected:", {false}),
        row<&A::callMonitorNotificationWithName>(
            "callMonitorNotificationWithName:callId:",
            {rawValue(CallMonitorNotification::silenceWarning), noCallId}),
        row<&A::XPCUpdatePublisherMessageWithRoom>(
            "XPCUpdatePublisherMessageWithRoom:action:payload:data:",
            {"IPCTest.roundTrip", "frameGrabbed", ipcBytes("{}"), ipcBytes("TIFF")}),
        row<&A::publishExtensionMessageWithChannel>("publishExtensionMessageWithChannel:event:data:",
                                                    {"system", "leftMouseUp", std::nullopt}),
        row<&A::didCaptureOCRWithId>("didCaptureOCRWithId:position:title:appName:bundleID:url:text:",
                                     {9000000000LL, CMTime{624000000000LL, 600, 3u, 7}, "Title", "Firefox",
                                      "org.mozilla.firefox", "https://example.org/a?b=c", "read text"}),
        row<&A::didCloseWritersWithBrackets>("didCloseWritersWithBrackets:",
                                             {{"2024.01.02-03.04.05.0000", ""}}),
        row<&A::storageDidUpdate>("storageDidUpdate:", {ipcBytes(R"({"path":"/r"})")}),
    };
}

// Runs each row through proxy → socket → dispatcher → fake and back.
template <class Iface>
void runRows(const std::vector<Row<Iface>>& rows, Iface& proxy, IPCRecording& receiver,
             const std::vector<QString>& selectors) {
    std::set<std::string> covered;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.selector);
        covered.insert(r.selector);
        receiver.setNextReply(r.reply);
        const std::size_t before = receiver.calls().size();
        std::mutex mutex;
        std::vector<std::any> replies;
        r.invoke(proxy, [&](std::any values) {
            std::lock_guard lock(mutex);
            replies.push_back(std::move(values));
        });
        ASSERT_TRUE(spinUntil([&] {
            std::lock_guard lock(mutex);
            return receiver.calls().size() > before && (!r.hasReply || !replies.empty());
        }));
        const auto calls = receiver.calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().selector, r.selector);
        EXPECT_TRUE(r.argsMatch(calls.back().args)) << "arguments changed on the way";
        if (r.hasReply) {
            std::lock_guard lock(mutex);
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_TRUE(r.replyMatches(replies.front())) << "reply values changed on the way";
        }
    }
    std::set<std::string> declared;
    for (const auto& s : selectors) declared.insert(s.toStdString());
    EXPECT_EQ(covered, declared);
}

TEST(RecorderIPCTest, EveryAppToRecorderRequestCarriesItsArgumentsAndReply) {
    Link link;
    const auto rows = appToRecorderRows();
    ASSERT_EQ(appToRecorderSelectors().size(), 41u);
    runRows<P>(rows, *link.toRecorder, *link.recorder, appToRecorderSelectors());
    EXPECT_TRUE(link.errorList().empty());
}

TEST(RecorderIPCTest, EveryRecorderToAppCallbackCarriesItsArguments) {
    Link link;
    ASSERT_EQ(recorderToAppSelectors().size(), 12u);
    runRows<A>(recorderToAppRows(), *link.toApp, *link.app, recorderToAppSelectors());
}

TEST(RecorderIPCTest, HandshakeIsAnsweredOnBothInterfaces) {
    Link link;
    std::atomic<int> answered{0};
    link.toRecorder->handshakeWithCompletionHandler([&] { ++answered; });
    link.toApp->handshakeWithCompletionHandler([&] { ++answered; });
    ASSERT_TRUE(spinUntil([&] { return answered == 2; }));
    EXPECT_TRUE(appToRecorderInterface().contains(ostrivan::handshakeMethod));
    EXPECT_TRUE(recorderToAppInterface().contains(ostrivan::handshakeMethod));
}

// Waits for `count` replies and checks no further one comes.
bool repliesSettleAt(const std::atomic<int>& replies, int count) {
    if (!spinUntil([&] { return replies.load() >= count; })) return false;
    testsupport::spin(50);
    return replies.load() == count;
}

// Answers every request with a value no reply can read.
class JunkAnswers : public ostrivan::ExportedObject {
public:
    void handleRequest(ostrivan::Request request) override {
        request.responder.reply(QCborArray{QCborMap{}});
    }
};

TEST(RecorderIPCTest, FailedCallsReplyOnceWithTheirFailureValues) {
    struct Case {
        const char* name;
        std::function<void(Link&)> prepare;
        std::function<bool(const QString&)> expectedError;
    };
    const std::vector<Case> cases = {
        {"receiver drops the reply block", [](Link& l) { l.recorder->setMode(ReplyMode::drop); },
         [](const QString& e) { return e == Connection::noReplyError; }},
        {"receiver throws", [](Link& l) { l.recorder->setMode(ReplyMode::raise); },
         [](const QString& e) { return e.contains(QStringLiteral("failed")); }},
        {"receiver answers with wrong shapes",
         [](Link& l) { l.recorderEnd->setExportedObject(std::make_shared<JunkAnswers>()); },
         [](const QString& e) { return e.startsWith(QStringLiteral("Malformed reply")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        c.prepare(link);
        std::atomic<int> replies{0};
        std::mutex mutex;
        std::vector<std::tuple<bool, std::int64_t, bool, std::int64_t>> windows;
        std::vector<std::tuple<bool, std::string>> aliases;
        std::vector<std::optional<std::string>> recordings;
        link.toRecorder->getAppWindowFromCGWithCgWindowId(
            5, [&](bool f, std::int64_t w, bool g, std::int64_t gid) {
                std::lock_guard lock(mutex);
                windows.emplace_back(f, w, g, gid);
                ++replies;
            });
        link.toRecorder->updateVisitedLocationAliasWithId("x", "y", [&](bool ok, std::string error) {
            std::lock_guard lock(mutex);
            aliases.emplace_back(ok, error);
            ++replies;
        });
        link.toRecorder->startCallRecordingWithPid(1, [&](std::optional<std::string> error) {
            std::lock_guard lock(mutex);
            recordings.push_back(error);
            ++replies;
        });
        ASSERT_TRUE(repliesSettleAt(replies, 3));
        std::lock_guard lock(mutex);
        EXPECT_EQ(windows.front(), std::make_tuple(false, std::int64_t(-1), false, std::int64_t(-1)));
        EXPECT_FALSE(std::get<0>(aliases.front()));
        EXPECT_TRUE(c.expectedError(QString::fromStdString(std::get<1>(aliases.front()))))
            << "the failure text goes with NO: " << std::get<1>(aliases.front());
        ASSERT_TRUE(recordings.front().has_value());
        EXPECT_TRUE(c.expectedError(QString::fromStdString(*recordings.front())));
        const auto errors = link.errorList();
        EXPECT_EQ(errors.size(), 3u);
        for (const auto& [selector, error] : errors)
            EXPECT_TRUE(c.expectedError(error)) << selector.toStdString() << ": " << error.toStdString();
    }
}

TEST(RecorderIPCTest, MalformedArgumentsAreRefusedWithoutReachingTheReceiver) {
    Link link;
    struct Case {
        QString selector;
        QCborValue args;
    };
    const std::vector<Case> cases = {
        {"whitelistWindowID:", QCborArray{-1}},                               // out of uint32 range
        {"startCallRecordingWithPid:completion:", QCborArray{4294967296LL}},  // out of int32 range
        {"setEmail:", QCborArray{}},                                          // missing argument
        {"isRunning:", QCborArray{true}},                                     // one too many
        {"tagMomentWithDate:type:data:folderId:completionHandler:",
         QCborArray{1.0, "tag", QCborMap{{"k", 1}}, nullptr}},  // dictionary of numbers
        {"grabFrameAfter::", QCborValue("soon")},
        {"noSuchSelector:", QCborArray{}},
    };
    std::atomic<int> replies{0};
    std::mutex mutex;
    std::vector<std::optional<QString>> errors;
    for (const auto& c : cases)
        link.appEnd->send(c.selector, c.args, {}, [&](ostrivan::Reply reply) {
            std::lock_guard lock(mutex);
            errors.push_back(reply.error);
            ++replies;
        });
    ASSERT_TRUE(repliesSettleAt(replies, static_cast<int>(cases.size())));
    for (const auto& e : errors) EXPECT_TRUE(e.has_value());
    EXPECT_TRUE(link.recorder->calls().empty());
}

TEST(RecorderIPCTest, LosingTheConnectionFailsEachPendingReplyExactlyOnce) {
    struct Case {
        const char* name;
        std::function<void(Link&)> breakLink;
    };
    const std::vector<Case> cases = {
        {"recorder end closed", [](Link& l) { l.recorderEnd->invalidate(); }},
        // As when the recorder process dies: its socket goes away under it.
        {"recorder socket shut down", [](Link& l) { ::shutdown(l.recorderFd, SHUT_RDWR); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        link.recorder->setMode(ReplyMode::hold);
        std::atomic<int> replies{0}, bools{0}, frames{0}, empties{0};
        link.toRecorder->start([&](bool running) {
            EXPECT_FALSE(running);
            ++bools;
            ++replies;
        });
        link.toRecorder->getFramesSinceFlush(
            true, true, 0,
            [&](std::vector<std::uint32_t> ids, std::vector<std::int64_t> times,
                std::vector<std::int64_t> positions, std::map<std::uint32_t, std::string> paths) {
                EXPECT_TRUE(ids.empty() && times.empty() && positions.empty() && paths.empty());
                ++frames;
                ++replies;
            });
        link.toRecorder->terminate([&] {
            ++empties;
            ++replies;
        });
        link.toRecorder->whitelistWindowID(3);  // no reply block
        ASSERT_TRUE(spinUntil([&] { return link.recorder->calls().size() == 4; }));
        EXPECT_EQ(replies.load(), 0) << "held replies are still outstanding";

        c.breakLink(link);
        ASSERT_TRUE(repliesSettleAt(replies, 3));
        EXPECT_EQ(bools.load(), 1);
        EXPECT_EQ(frames.load(), 1);
        EXPECT_EQ(empties.load(), 1);
        // The one-way request may have been acknowledged before the break or not.
        std::multiset<std::string> failed;
        for (const auto& [selector, error] : link.errorList()) {
            EXPECT_EQ(error, Connection::lostError) << selector.toStdString();
            if (selector != QStringLiteral("whitelistWindowID:")) failed.insert(selector.toStdString());
        }
        EXPECT_EQ(failed, (std::multiset<std::string>{
                              "start:", "getFramesSinceFlush:screenShot:since:onCompletion:", "terminate:"}));

        // Late answers from the receiver reach nobody.
        link.recorder->releaseHeld();
        // A call on the dead link still replies, once.
        link.toRecorder->isRunning([&](bool running) {
            EXPECT_FALSE(running);
            ++replies;
        });
        EXPECT_TRUE(repliesSettleAt(replies, 4));
    }
}

// MARK: update publishers across the link

std::uint64_t ipcCounter(Stats::Event event) {
    const auto counters = Stats::global()->counter();
    const auto it = counters.find(Stats::counterName(event));
    return it == counters.end() ? 0 : it->second;
}

// The two processes' destination lists: each holds the local publisher
// (shared here, as both ends live in this test) and its forwarder.
struct Centers {
    std::shared_ptr<UpdatePublisherNotificationCenter> app, recorder;
    explicit Centers(Link& link) {
        auto toRecorder = link.toRecorder;
        auto toApp = link.toApp;
        app = std::make_shared<UpdatePublisherNotificationCenter>(
            std::vector<std::shared_ptr<UpdatePublisherCenter>>{
                theLocalPublisher(), makeAppToRecorderUpdateForwarder([toRecorder] { return toRecorder; })});
        recorder = std::make_shared<UpdatePublisherNotificationCenter>(
            std::vector<std::shared_ptr<UpdatePublisherCenter>>{
                theLocalPublisher(), makeRecorderToAppUpdateForwarder([toApp] { return toApp; })});
    }
};

struct Received {
    std::string action;
    Data value;
    std::optional<Data> data;
    bool operator==(const Received&) const = default;
};

const char* const updateSelector = "XPCUpdatePublisherMessageWithRoom:action:payload:data:";

TEST(RecorderIPCTest, UpdatesCrossTheLinkOnceWithoutEcho) {
    Link link;
    Centers centers(link);
    std::vector<Received> received;
    UpdatePublisher<Data> local("IPCTest.once", updatePublisherNotificationCenter());
    auto subscription =
        local.subscribe([&](const std::string& action, const Data& value, const std::optional<Data>& data) {
            received.push_back({action, value, data});
        });
    const auto app2rec = ipcCounter(Stats::Event::updatePublisherMsgSentApp2Rec);
    const auto rec2app = ipcCounter(Stats::Event::updatePublisherMsgSentRec2App);

    // From the app: delivered here, and once more where the recorder
    // receives it; the recorder sends nothing back.
    UpdatePublisher<Data>("IPCTest.once", centers.app).post("tabCreated", ipcBytes("tab"), ipcBytes("extra"));
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    testsupport::spin(50);
    EXPECT_EQ(received.size(), 2u);
    for (const auto& r : received) EXPECT_EQ(r, (Received{"tabCreated", ipcBytes("tab"), ipcBytes("extra")}));
    EXPECT_EQ(link.recorder->count(updateSelector), 1u);
    EXPECT_EQ(link.app->count(updateSelector), 0u);
    EXPECT_EQ(ipcCounter(Stats::Event::updatePublisherMsgSentApp2Rec), app2rec + 1);
    EXPECT_EQ(ipcCounter(Stats::Event::updatePublisherMsgSentRec2App), rec2app);

    // From the recorder, without extra data: the same the other way.
    received.clear();
    UpdatePublisher<Data>("IPCTest.once", centers.recorder).post("frameGrabbed", ipcBytes("frame"));
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    testsupport::spin(50);
    EXPECT_EQ(received.size(), 2u);
    for (const auto& r : received) EXPECT_EQ(r, (Received{"frameGrabbed", ipcBytes("frame"), std::nullopt}));
    EXPECT_EQ(link.app->count(updateSelector), 1u);
    EXPECT_EQ(link.recorder->count(updateSelector), 1u);
    EXPECT_EQ(ipcCounter(Stats::Event::updatePublisherMsgSentApp2Rec), app2rec + 1);
    EXPECT_EQ(ipcCounter(Stats::Event::updatePublisherMsgSentRec2App), rec2app + 1);
}

TEST(RecorderIPCTest, ForwarderWithoutAPeerLosesThePostQuietly) {
    auto center = std::make_shared<UpdatePublisherNotificationCenter>(
        std::vector<std::shared_ptr<UpdatePublisherCenter>>{
            makeRecorderToAppUpdateForwarder([] { return std::shared_ptr<RecorderToAppProtocol>(); })});
    const auto rec2app = ipcCounter(Stats::Event::updatePublisherMsgSentRec2App);
    UpdatePublisher<Data>("IPCTest.nobody", center).post("insert", ipcBytes("x"));
    EXPECT_EQ(ipcCounter(Stats::Event::updatePublisherMsgSentRec2App), rec2app + 1);
}

TEST(RecorderIPCTest, PostsFromEightThreadsCrossOnceWhileSubscriptionsChange) {
    Link link;
    Centers centers(link);
    constexpr int threads = 8;
    constexpr int postsPerThread = 50;
    const UpdatePublisher<Data> publisher("IPCTest.stress", centers.app);
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < postsPerThread; ++i)
                publisher.post("insert", ipcBytes(std::to_string(t) + ":" + std::to_string(i)));
            ++finished;
        });
    std::atomic<int> delivered{0};
    while (finished.load() < threads) {
        auto subscription =
            UpdatePublisher<Data>("IPCTest.stress")
                .subscribe([&](const std::string&, const Data&, const std::optional<Data>&) { ++delivered; });
        QCoreApplication::processEvents();
        subscription.reset();
    }
    for (auto& w : workers) w.join();

    constexpr std::size_t total = threads * postsPerThread;
    ASSERT_TRUE(spinUntil([&] { return link.recorder->count(updateSelector) == total; }));
    testsupport::spin(50);
    // Each post arrived once, in its thread's order.
    std::vector<int> next(threads, 0);
    std::size_t seen = 0;
    for (const auto& call : link.recorder->calls()) {
        if (call.selector != updateSelector) continue;
        ++seen;
        const auto& args =
            std::any_cast<const std::tuple<std::string, std::string, Data, std::optional<Data>>&>(call.args);
        const std::string text(std::get<2>(args).begin(), std::get<2>(args).end());
        const int t = std::stoi(text.substr(0, text.find(':')));
        EXPECT_EQ(text, std::to_string(t) + ":" + std::to_string(next[t]++));
    }
    EXPECT_EQ(seen, total);
    EXPECT_EQ(link.app->count(updateSelector), 0u);
}

}  // namespace
}  // namespace mnemix
