#include "recorder/CommunicationHandler.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "browser/link/AppToBrowserProtocol.h"
#include "browser/link/BrowserConnection.h"
#include "browser/link/BrowserHandler.h"
#include "browser/link/BrowserWindowState.h"
#include "browser/link/BrowserWindowStateTab.h"
#include "browser/link/SupportedBrowsers.h"
#include "calls/DictationController.h"
#include "calls/core/CallDatabase.h"
#include "calls/core/CallRecordings.h"
#include "common/JSONCoding.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/Measure.h"
#include "common/OpTask.h"
#include "common/Stats.h"
#include "db/ApplicationWindowTable.h"
#include "db/Folder.h"
#include "db/LocalStorageManager.h"
#include "db/ScreenSetup.h"
#include "db/UserInputActivityInfo.h"
#include "db/WebSession.h"
#include "monitor/SystemMonitor.h"
#include "monitor/VisitedLocation.h"
#include "ocr/TaggedMoment.h"
#include "platform/RunningApplication.h"
#include "recorder/OCRUtility.h"
#include "recorder/Recorder.h"
#include "sql/DatabaseError.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace mnemix {

namespace {

// A reply block that answers at most once, whichever branch gets there
// first; `answered()` lets a caller add the fallback answer a component
// did not give.
template <class... R>
class ReplyOnce {
public:
    explicit ReplyOnce(std::function<void(R...)> reply) : state_(std::make_shared<State>()) {
        state_->reply = std::move(reply);
    }

    void operator()(R... values) const {
        if (state_->done.exchange(true)) return;
        if (state_->reply) state_->reply(std::move(values)...);
    }
    bool answered() const { return state_->done.load(); }

private:
    struct State {
        std::function<void(R...)> reply;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> state_;
};

template <class... R>
ReplyOnce<R...> once(std::function<void(R...)> reply) {
    return ReplyOnce<R...>(std::move(reply));
}

Data bytesOf(const std::string& text) {
    return Data(text.begin(), text.end());
}

// The first connected browser handler whose web session has `id`.
std::shared_ptr<BrowserHandler> handlerWithSession(std::int64_t id) {
    for (const auto& handler : BrowserHandler::connectedHandlers())
        if (handler && handler->webSession && handler->webSession->id == id) return handler;
    return nullptr;
}

constexpr const char* activityDbClosed = "activity database is not open";

}  // namespace

CommunicationHandler::CommunicationHandler(CommunicationHandlerServices services)
    : services_(std::move(services)) {}

CommunicationHandler::~CommunicationHandler() = default;

std::shared_ptr<sql::DatabasePool> CommunicationHandler::activityDb() const {
    return services_.activityDb ? services_.activityDb() : SystemMonitor::shared().db();
}

std::shared_ptr<sql::DatabasePool> CommunicationHandler::callDb() const {
    return services_.callDb ? services_.callDb() : SystemMonitor::shared().extrasDb();
}

void CommunicationHandler::setRecorder(std::shared_ptr<Recorder> recorder) {
    if (recorder && recorder->frameGrabber()) {
        auto& filter = recorder->frameGrabber()->windowListFilter;
        const auto& cached = cachedWindows_;
        filter.includedWids.insert(cached.includedWids.begin(), cached.includedWids.end());
        filter.blockedWids.insert(cached.blockedWids.begin(), cached.blockedWids.end());
        filter.includedOCRWids.insert(cached.includedOCRWids.begin(), cached.includedOCRWids.end());
    }
    std::lock_guard lock(mutex_);
    recorder_ = std::move(recorder);
}

std::shared_ptr<Recorder> CommunicationHandler::recorder() const {
    std::lock_guard lock(mutex_);
    return recorder_;
}

// MARK: capture control

void CommunicationHandler::handshakeWithCompletionHandler(Empty reply) {
    reply();
}

void CommunicationHandler::start(BoolReply reply) {
    runOnMain([self = shared_from_this(), reply = std::move(reply)] {
        qCInfo(OSLog::recorder(), "Starting...");
        // Without an engine nothing is captured: the app must not take the
        // request for a running capture.
        auto recorder = self->recorder();
        if (!recorder || !recorder->frameGrabber() || recorder->isClosed()) {
            qCWarning(OSLog::recorder(), "Not starting: there is no capture engine");
            reply(false);
            return;
        }
        // A start on a full or critical disk would write on until the disk
        // is exhausted: only an ok disk starts the engine.
        if (LocalStorageManager* manager =
                self->services_.storageManager ? self->services_.storageManager() : nullptr) {
            if (manager->status() != LocalStorageManager::Status::ok) {
                qCWarning(OSLog::recorder(), "Not starting: storage is %s",
                          LocalStorageManager::name(manager->status()));
                reply(false);
                return;
            }
        }
        recorder->start();
        reply(true);
    });
}

void CommunicationHandler::stop() {
    runOnMain([self = shared_from_this()] {
        qCInfo(OSLog::recorder(), "Stopping...");
        auto recorder = self->recorder();
        if (!recorder || !recorder->frameGrabber()) return;
        recorder->frameGrabber()->isRunning = false;
        if (recorder->frameGrabber()->delegate.lock()) {
            runOnMain([weak = std::weak_ptr<Recorder>(recorder)] {
                if (auto r = weak.lock()) r->pauseCallMonitor();
            });
        }
    });
}

void CommunicationHandler::isRunning(BoolReply reply) {
    // The grabber's flag belongs to the main thread.
    runOnMain([self = shared_from_this(), reply = std::move(reply)] {
        auto recorder = self->recorder();
        const bool running = recorder && recorder->frameGrabber() && recorder->frameGrabber()->isRunning;
        // Asked every second: a line that stays out of the log file.
        qCDebug(OSLog::recorder(), "isRunning: %s", running ? "grabbingFrames" : "!grabbingFrames");
        reply(running);
    });
}

void CommunicationHandler::updateInputActivityTables() {
    if (auto db = activityDb()) UserInputActivityInfo::refresh(*db);
}

void CommunicationHandler::flush(Empty reply) {
    runOnMain([self = shared_from_this(), reply = once(std::move(reply))] {
        self->updateInputActivityTables();
        auto recorder = self->recorder();
        if (recorder && !recorder->isClosed()) recorder->flush([reply] { reply(); });
        // A closed recorder refuses the flush without answering.
        if (!reply.answered()) reply();
    });
}

void CommunicationHandler::getFramesSinceFlush(bool flush, bool screenShot, std::int64_t since,
                                               FramesReply onCompletion) {
    runOnMain([self = shared_from_this(), flush, screenShot, since, reply = once(std::move(onCompletion))] {
        self->updateInputActivityTables();
        if (auto recorder = self->recorder()) {
            recorder->framesSince(
                flush, screenShot, since,
                [&reply](const std::vector<std::uint32_t>& ids, const std::vector<std::int64_t>& pts,
                         const std::vector<std::int64_t>& pos,
                         const std::map<std::uint32_t, std::string>& paths) { reply(ids, pts, pos, paths); });
        }
        if (!reply.answered()) reply({}, {}, {}, {});
    });
}

void CommunicationHandler::terminate(Empty reply) {
    qCInfo(OSLog::lifecycle(), "CommunicationHandler.terminate");
    runOnMain([self = shared_from_this(), reply = once(std::move(reply))] {
        auto afterClose = [reply] {
            reply();
            qCInfo(OSLog::lifecycle(), "CommunicationHandler.terminate after onCompletion now terminating");
        };
        if (self->services_.closeRecorderAndTerminate) {
            self->services_.closeRecorderAndTerminate(afterClose);
            return;
        }
        afterClose();
        QCoreApplication::exit(0);
    });
}

// MARK: frame grabs

void CommunicationHandler::grabFrameAfter(double after, GrabFrameReply reply) {
    ApplicationWindowTable::runOnMainAfter(
        after, [self = shared_from_this(), reply = once(std::move(reply))] {
            auto recorder = self->recorder();
            if (recorder && recorder->frameGrabber()) {
                auto frame = Measure::sync("FrameGrabber.screenshot", "",
                                           [&] { return recorder->frameGrabber()->screenshot(); });
                const auto& setup = ScreenSetup::current();
                if (frame && setup) {
                    const Date date = Date::fromTimeIntervalSince1970(frame->absoluteTime.seconds());
                    reply(date, frame->cgImage, ScreenInfo(date, setup->screenFrames()));
                    return;
                }
            }
            reply(Date::now(), std::nullopt, std::nullopt);
        });
}

void CommunicationHandler::grabFrame2After(double after, GrabFrame2Requester::Reply reply) {
    ApplicationWindowTable::runOnMainAfter(
        after, [self = shared_from_this(), reply = once(std::move(reply))] {
            if (auto recorder = self->recorder()) {
                recorder->grabFrameWithMeta(
                    [&reply](std::optional<QImage> image, std::optional<Data> data) { reply(image, data); });
            }
            if (!reply.answered()) reply(std::nullopt, std::nullopt);
        });
}

// MARK: window lists

WindowListFilter& CommunicationHandler::windowFilter() {
    auto recorder = this->recorder();
    return recorder && recorder->frameGrabber() ? recorder->frameGrabber()->windowListFilter : cachedWindows_;
}

void CommunicationHandler::whitelistWindowID(std::uint32_t windowID) {
    runOnMain([self = shared_from_this(), windowID] {
        qInfo("whitelistWindowID %d", static_cast<int>(windowID));
        self->windowFilter().allowWindow(windowID);
    });
}

void CommunicationHandler::blockWindowID(std::uint32_t windowID) {
    runOnMain([self = shared_from_this(), windowID] {
        qInfo("blockWindowID %d", static_cast<int>(windowID));
        self->windowFilter().blockWindow(windowID);
    });
}

void CommunicationHandler::whitelistOCRWindowID(std::uint32_t windowID) {
    runOnMain([self = shared_from_this(), windowID] { self->windowFilter().allowWindowForOCR(windowID); });
}

// MARK: browser requests
// The browser objects belong to the main thread, so they are read there.

void CommunicationHandler::getBrowserState(std::function<void(Data)> reply) {
    runOnMain([reply = std::move(reply)] {
        qInfo("getBrowserState");
        try {
            nlohmann::ordered_json browsers = nlohmann::ordered_json::array();
            for (const auto& browser : SupportedBrowsers::shared().browsers)
                if (browser) browsers.push_back(browser->json());
            reply(bytesOf(browsers.dump()));
        } catch (const std::exception&) {
            qInfo("getBrowserState: ERR");
            reply({});
        }
    });
}

void CommunicationHandler::getAllBrowserTabs(OptionalDataReply reply) {
    runOnMain([reply = std::move(reply)] {
        try {
            nlohmann::ordered_json tabs = nlohmann::ordered_json::array();
            for (const auto& handler : SupportedBrowsers::shared().allConnections()) {
                if (!handler || !handler->windowState) continue;
                for (const auto& tab : handler->windowState->codableTabs()) tabs.push_back(tab.json());
            }
            reply(bytesOf(tabs.dump()));
        } catch (const std::exception&) {
            reply(std::nullopt);
        }
    });
}

void CommunicationHandler::getInstalledPluginVersions(PluginVersionsReply reply) {
    runOnMain([reply = std::move(reply)] {
        std::vector<std::map<std::string, std::string>> versions;
        for (const auto& handler : SupportedBrowsers::shared().allConnections()) {
            if (!handler) continue;
            auto browser = handler->browser.lock();
            const auto& session = handler->webSession;
            versions.push_back({{"browserName", browser ? browser->name : "nil"},
                                {"userAgent", session ? session->userAgent : "nil"},
                                {"extensionVersion", session ? session->extensionVersion : "nil"}});
        }
        reply(std::move(versions));
    });
}

void CommunicationHandler::callJSWithWebSessionId(std::int64_t webSessionId, std::string function, Data args,
                                                  OptionalDataReply completion) {
    runOnMain([webSessionId, function = std::move(function), args = std::move(args),
               reply = once(std::move(completion))] {
        auto handler = handlerWithSession(webSessionId);
        if (!handler || !handler->browserConnection) {
            std::cout << "no service for " << webSessionId << std::endl;
            reply(std::nullopt);
            return;
        }
        std::optional<nlohmann::json> arguments;
        try {
            if (!args.empty()) arguments = decodeJSON(args);
        } catch (const std::exception& e) {
            qCWarning(OSLog::recorder(), "callJSWithWebSessionId: arguments are no JSON: %s", e.what());
            reply(std::nullopt);
            return;
        }
        handler->browserConnection->callJS(function, arguments, true)
            .then(
                executors::immediate,
                [reply](const AppToBrowserResult& result) {
                    try {
                        reply(bytesOf(result.json.dump()));
                    } catch (const std::exception&) {
                        reply(std::nullopt);
                    }
                },
                [reply](std::exception_ptr) { reply(std::nullopt); });
    });
}

void CommunicationHandler::connectBrowserWithBundleId(std::string bundleId,
                                                      std::optional<std::string> profile, double startTimeout,
                                                      ConnectBrowserReply completion) {
    auto reply = once(std::move(completion));
    BrowserHandler::connectBrowser(bundleId, profile, startTimeout)
        .then(
            executors::immediate,
            [reply](const BrowserHandler::SessionIds& ids) { reply(ids, std::nullopt); },
            [reply](std::exception_ptr error) { reply({}, errorText(error)); });
}

void CommunicationHandler::getTabScreenshotWithTabID(std::int64_t tabID, std::int64_t sessionID,
                                                     TabScreenshotReply completion) {
    runOnMain([tabID, sessionID, reply = std::move(completion)] {
        auto handler = handlerWithSession(sessionID);
        auto tab = handler && handler->windowState ? handler->windowState->tabById(tabID) : nullptr;
        if (!tab) {
            reply(std::nullopt, std::nullopt);
            return;
        }
        std::optional<Date> takenAt;
        if (tab->screenshotTakenAt != Date::distantPast()) takenAt = tab->screenshotTakenAt;
        reply(tab->screenshot, takenAt);
    });
}

// MARK: database edits

void CommunicationHandler::updateVisitedLocationAliasWithId(std::string id, std::string alias,
                                                            BoolTextReply completionHandler) {
    auto db = activityDb();
    if (!db) {
        qCCritical(OSLog::recorder(), "updateVisitedLocationAlias %s", activityDbClosed);
        completionHandler(false, activityDbClosed);
        return;
    }
    bool found = false;
    try {
        db->write([&](sql::Database& database) {
            auto row = sql::Row::fetchOne(database, "SELECT * FROM VisitedLocation WHERE id = ?", {id});
            if (!row) return;
            (void)VisitedLocation(*row);
            database.execute("update Visitedlocation set alias = :alias where id = :id",
                             sql::StatementArguments::named({{"alias", alias}, {"id", id}}));
            found = true;
        });
    } catch (const std::exception& e) {
        qCCritical(OSLog::recorder(), "updateVisitedLocationAlias %s", e.what());
        completionHandler(false, e.what());
        return;
    }
    if (!found) {
        completionHandler(false, "not found");
        return;
    }
    qCInfo(OSLog::recorder(), "updateVisitedLocationAlias %s -> %s", id.c_str(), alias.c_str());
    completionHandler(true, "");
}

void CommunicationHandler::tagMomentWithDate(Date date, std::string type,
                                             std::optional<std::map<std::string, std::string>> data,
                                             std::optional<QUuid> folderId, BoolTextReply completionHandler) {
    auto db = activityDb();
    if (!db) {
        qCCritical(OSLog::recorder(), "tagMoment %s", activityDbClosed);
        completionHandler(false, activityDbClosed);
        return;
    }
    try {
        db->write([&](sql::Database& database) {
            TaggedMoment moment(date, std::move(type), folderId, std::move(data));
            moment.insert(database);
        });
    } catch (const std::exception& e) {
        qCCritical(OSLog::recorder(), "tagMoment %s", e.what());
        completionHandler(false, e.what());
        return;
    }
    completionHandler(true, "");
}

namespace {

// A "save" or "delete" of a record the app sends as JSON, in one write;
// false (logged under `request`) on every failure.
template <class Record>
bool editRecord(const char* request, const std::string& action, const Data& json,
                const std::shared_ptr<sql::DatabasePool>& db,
                const std::function<Record(const nlohmann::json&)>& decode,
                const std::function<void(const Record&, sql::Database&)>& remove,
                const std::function<std::string(const Record&)>& describe) {
    std::optional<Record> record;
    try {
        record = decode(decodeJSON(json));
    } catch (const std::exception& e) {
        qCCritical(OSLog::recorder(), "%s cannot decode the record: %s", request, e.what());
        return false;
    }
    if (action != "save" && action != "delete") {
        qCCritical(OSLog::recorder(), "%s unknown action %s", request, action.c_str());
        return false;
    }
    if (!db) {
        qCCritical(OSLog::recorder(), "%s %s", request, activityDbClosed);
        return false;
    }
    try {
        db->write([&](sql::Database& database) {
            if (action == "save")
                record->save(database);
            else
                remove(*record, database);
        });
    } catch (const std::exception& e) {
        qCCritical(OSLog::recorder(), "%s %s", request,
                   (describe(*record) + " " + action + " " + e.what()).c_str());
        return false;
    }
    return true;
}

}  // namespace

void CommunicationHandler::taggedMomentAction(std::string action, Data taggedMoment, BoolReply reply) {
    reply(editRecord<TaggedMoment>(
        "taggedMomentAction", action, taggedMoment, activityDb(), taggedMomentFromJSON,
        [](const TaggedMoment& moment, sql::Database& database) {
            sql::DatabaseValue id;
            if (moment.id) id = sql::DatabaseValue(*moment.id);
            database.execute("delete from taggedmoment where id = ?", {id});
        },
        [](const TaggedMoment& moment) { return moment.description(); }));
}

void CommunicationHandler::folderAction(std::string action, Data folder, BoolReply reply) {
    reply(editRecord<Folder>(
        "folderAction", action, folder, activityDb(), folderFromJSON,
        [](const Folder& record, sql::Database& database) { Folder::deleteFolder(database, record.id); },
        [](const Folder& record) { return nlohmann::json(record).dump(); }));
}

void CommunicationHandler::videoCallAction(std::string action, Data call, BoolReply reply) {
    runOnMain([self = shared_from_this(), action = std::move(action), call = std::move(call),
               reply = std::move(reply)] {
        const auto record =
            callFromJSON(std::string_view(reinterpret_cast<const char*>(call.data()), call.size()));
        if (!record) {
            qCCritical(OSLog::recorder(), "videoCallAction cannot decode the call");
            reply(false);
            return;
        }
        auto monitor = self->callMonitor();
        auto db = self->callDb();
        if (!monitor || !db) {
            qCCritical(OSLog::recorder(), "videoCallAction %s",
                       monitor ? "call database is not open" : "no call monitor");
            reply(false);
            return;
        }
        if (action != "updateTitle" && action != "updateShareUrl" && action != "delete" &&
            action != "deleteData") {
            qCCritical(OSLog::recorder(), "videoCallAction unknown action %s", action.c_str());
            reply(false);
            return;
        }
        try {
            db->write([&](sql::Database& database) {
                if (action == "updateTitle") {
                    record->updateTitle(database);
                } else if (action == "updateShareUrl") {
                    record->updateShareUrl(database);
                } else if (action == "delete") {
                    monitor->recordings().remove(record->id);
                    record->remove(database);
                } else {
                    monitor->recordings().remove(record->id);
                    record->removeTranscriptions(database);
                }
            });
        } catch (const std::exception& error) {
            qCCritical(OSLog::recorder(), "videoCallAction %s",
                       (record->description() + " " + action + " " + error.what()).c_str());
            reply(false);
            return;
        }
        reply(true);
    });
}

// MARK: calls, audio and dictation

std::shared_ptr<RecorderCallMonitor> CommunicationHandler::callMonitor() const {
    if (services_.callMonitor) return services_.callMonitor();
    auto engine = recorder();
    return engine ? engine->callMonitor() : nullptr;
}

void CommunicationHandler::updateCallRecordingWithSaveAudio(bool saveAudio, bool transcribe,
                                                            BoolReply reply) {
    runOnMain([self = shared_from_this(), saveAudio, transcribe, reply = std::move(reply)] {
        if (auto monitor = self->callMonitor()) {
            monitor->updateRecordingPreferences(saveAudio, transcribe);
            if (!saveAudio && !transcribe) monitor->ignoreCurrentCall();
        }
        reply(true);
    });
}

void CommunicationHandler::startAudioCapture(BoolReply reply) {
    runOnMain([self = shared_from_this(), reply = std::move(reply)] {
        auto monitor = self->callMonitor();
        reply(monitor ? monitor->startAudioSession() : false);
    });
}

void CommunicationHandler::stopAudioCapture(BoolReply reply) {
    runOnMain([self = shared_from_this(), reply = std::move(reply)] {
        if (auto monitor = self->callMonitor()) monitor->stopAudioSession();
        reply(true);
    });
}

void CommunicationHandler::startCallRecordingWithPid(std::int32_t pid, CallRecordingReply completion) {
    runOnMain([self = shared_from_this(), pid, reply = std::move(completion)] {
        const bool running = self->services_.isRunningApplication
                                 ? self->services_.isRunningApplication(pid)
                                 : pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid));
        if (!running) {
            reply("No running app with pid " + std::to_string(pid));
            return;
        }
        auto monitor = self->callMonitor();
        if (!monitor) {
            reply(std::nullopt);
            return;
        }
        std::string name;
        if (auto app = platform::RunningApplication::fromProcess(pid)) name = app->localizedName.value_or("");
        monitor->startRecorderFor(pid, name, [reply] { reply(std::nullopt); });
    });
}

void CommunicationHandler::stopCallRecordingWithPid(std::int32_t /*pid*/, Empty completion) {
    runOnMain([self = shared_from_this(), reply = std::move(completion)] {
        if (auto monitor = self->callMonitor()) monitor->stopAudioSession();
        reply();
    });
}

void CommunicationHandler::toggleDictation() {
    runOnMain([self = shared_from_this()] {
        if (self->services_.toggleDictation)
            self->services_.toggleDictation();
        else
            DictationController::shared().toggle();
    });
}

// MARK: application windows

void CommunicationHandler::getCG2AppWindowMappingWithCompletion(WindowMappingReply completion) {
    completion(ApplicationWindowTable::shared().idMapping());
}

void CommunicationHandler::getAppWindowFromCGWithCgWindowId(std::uint32_t cgWindowId,
                                                            AppWindowReply completion) {
    auto reply = once(std::move(completion));
    // The ids are read under the table's lock: the row may be changing on
    // the thread that reconciles the window list.
    auto answer = [reply, cgWindowId](const char* how) {
        const auto ids = ApplicationWindowTable::shared().ids(cgWindowId);
        if (!ids) return false;
        const std::int64_t groupId = ids->groupId.value_or(-1);
        qInfo("getAppWindowFromCG %s %d - AppID: %d GroupID: %d", how, static_cast<int>(cgWindowId),
              static_cast<int>(ids->id), static_cast<int>(groupId));
        reply(true, ids->id, ids->groupId.has_value(), groupId);
        return true;
    };
    if (answer("found")) return;
    qInfo("getAppWindowFromCG waiting %d", static_cast<int>(cgWindowId));
    ApplicationWindowDB::waitForAppWindow(cgWindowId)
        .then(
            executors::main,
            [reply, answer](const ApplicationWindowTable::WindowRow&) {
                if (answer("got after wait")) return;
                qCCritical(OSLog::recorder(), "getAppWindowFromCG error %s", "window has no id");
                reply(false, -1, false, -1);
            },
            [reply](std::exception_ptr error) {
                qCCritical(OSLog::recorder(), "getAppWindowFromCG error %s", errorText(error).c_str());
                reply(false, -1, false, -1);
            });
}

// MARK: diagnostics and settings

void CommunicationHandler::getStatsWithCompletion(StatsReply completion) {
    completion(Stats::global()->getCurrent());
}

void CommunicationHandler::getMovieWritersWithCompletion(TextReply completion) {
    // The recorder's writer list belongs to the main thread; each writer's
    // state is read on its own queue by its description.
    runOnMain([self = shared_from_this(), reply = std::move(completion)] {
        std::string text = self->services_.recordScreenDebug ? self->services_.recordScreenDebug()
                                                             : SystemMonitor::shared().recordScreenDebug();
        text += "\n";
        auto recorder = self->recorder();
        if (recorder) {
            std::vector<std::shared_ptr<MultiMovieWriter>> writers;
            for (const auto& [key, writer] : recorder->movieWritersByFrameConfig())
                if (writer) writers.push_back(writer);
            std::stable_sort(writers.begin(), writers.end(), [](const auto& a, const auto& b) {
                return a->lastFrameTime().seconds() > b->lastFrameTime().seconds();
            });
            std::vector<std::string> blocks;
            for (const auto& writer : writers) {
                std::string block = writer->outputURL().string() + "\n " + writer->description();
                for (const auto& rendition : writer->writers())
                    if (rendition) block += "\n  " + rendition->description();
                blocks.push_back(std::move(block));
            }
            for (std::size_t i = 0; i < blocks.size(); ++i) text += (i ? "\n\n" : "") + blocks[i];
        }
        reply(text);
    });
}

void CommunicationHandler::getOCRUtilityStatusWithCompletion(OCRStatusReply completion) {
    // The utility and its engine belong to the main thread; the answer is
    // read there.
    runOnMain([self = shared_from_this(), reply = once(std::move(completion))] {
        auto recorder = self->recorder();
        auto utility = recorder ? recorder->ocrUtility() : nullptr;
        if (!utility) {
            reply(false, false, 0, 0, 0, 0);
            return;
        }
        const OCRUtility::Status s = utility->status();
        reply(s.isRunning, s.didFinish, s.startFrameIndex, s.currentFrameIndex, s.endFrameIndex, s.eta);
    });
}

void CommunicationHandler::updateOCRUtilityWithRunning(bool running) {
    runOnMain([self = shared_from_this(), running] {
        auto recorder = self->recorder();
        auto utility = recorder ? recorder->ocrUtility() : nullptr;
        if (!utility) {
            qCInfo(OSLog::recorder(), "updateOCRUtilityWithRunning %d: no OCR utility", running);
            return;
        }
        if (running)
            utility->run();
        else
            utility->stop();
    });
}

void CommunicationHandler::toggleOCRUtility() {
    runOnMain([self = shared_from_this()] {
        auto recorder = self->recorder();
        auto utility = recorder ? recorder->ocrUtility() : nullptr;
        if (!utility) return;
        if (utility->status().isRunning)
            utility->stop();
        else
            utility->run();
    });
}

void CommunicationHandler::setStoragePrefsWithMinimumFreeSpace(std::optional<std::string> minimumFreeSpace,
                                                               std::optional<std::string> requiredFreeSpace,
                                                               std::optional<std::string> maximumUsedSpace) {
    // The manager measures on the main thread's timer.
    runOnMain([self = shared_from_this(), minimumFreeSpace = std::move(minimumFreeSpace),
               requiredFreeSpace = std::move(requiredFreeSpace),
               maximumUsedSpace = std::move(maximumUsedSpace)]() mutable {
        LocalStorageManager* manager =
            self->services_.storageManager ? self->services_.storageManager() : nullptr;
        if (!manager) return;
        // All three, then one check.
        manager->setLimitTexts(LocalStorageManager::LimitTexts{
            std::move(minimumFreeSpace), std::move(requiredFreeSpace), std::move(maximumUsedSpace)});
        qInfo("LocalStorageManager.setStoragePrefs %s", manager->description().c_str());
    });
}

void CommunicationHandler::setEmail(std::string /*email*/) {
    // There is no crash-reporting client: the address is neither kept nor logged.
}

void CommunicationHandler::crash() {
    qInfo("force crash");
    if (services_.crashProcess)
        services_.crashProcess();
    else
        std::abort();
}

void CommunicationHandler::showDebugPreview() {
    runOnMain([self = shared_from_this()] {
        if (self->services_.showDebugPreview)
            self->services_.showDebugPreview();
        else
            qCInfo(OSLog::recorder(), "showDebugPreview: no debug window");
    });
}

void CommunicationHandler::handleExtensionMessage(std::string /*name*/, Data /*message*/,
                                                  OptionalDataReply completion) {
    completion(std::nullopt);
}

}  // namespace mnemix
