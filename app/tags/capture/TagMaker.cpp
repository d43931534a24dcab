#include "tags/capture/TagMaker.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include "browser/WebURL.h"
#include "browser/WebURLVisit.h"
#include "common/EventExtensions.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/Measure.h"
#include "common/NotificationCenter.h"
#include "history/HistorizedActiveWindowState.h"
#include "menubar/OverlayStatusManager.h"
#include "monitor/SystemMonitor.h"
#include "platform/sound/SystemSound.h"
#include "platform/x11/Displays.h"
#include "recorderlink/XPCManager.h"
#include "tags/TimelineDates.h"
#include "tags/capture/ShownTimeline.h"
#include "tags/capture/WindowDetails.h"
#include "tags/crop/CropEditor.h"

namespace tavrinox {

namespace {

constexpr char newMomentNotification[] = "newTaggedMoment";

void postNewTaggedMoment() {
    mnemix::NotificationCenter::defaultCenter().post(mnemix::Notification{newMomentNotification, {}});
}

// The app's own services where the caller left a member empty.
TagMakerServices withDefaults(TagMakerServices s) {
    if (!s.recorder) s.recorder = [] { return theXPCManager().recorderCommunicator(); };
    if (!s.timelineOnMainScreen) s.timelineOnMainScreen = isMnemixWindowOnMainScreen;
    if (!s.shownFrame)
        s.shownFrame = []() -> std::optional<std::int64_t> {
            auto* timeline = ShownTimeline::active();
            return timeline ? timeline->shownFrame() : std::nullopt;
        };
    if (!s.playSound) s.playSound = [](const std::string& name) { platform::playSystemSound(name); };
    if (!s.showStatus)
        s.showStatus = [](const QString& text, double seconds) {
            OverlayStatusManager::shared().showStatus(text, {}, seconds);
        };
    if (!s.activityDb) s.activityDb = [] { return mnemix::SystemMonitor::shared().db(); };
    if (!s.screens) s.screens = currentScreenFrames;
    if (!s.mainScreenIndex) s.mainScreenIndex = mainScreenIndex;
    if (!s.openCropEditor)
        s.openCropEditor = [](std::shared_ptr<CropData> crop) {
            (new CropEditorWindow(std::move(crop)))->show();
        };
    if (!s.shownScreens)
        s.shownScreens = []() -> std::pair<std::vector<QRectF>, int> {
            auto* timeline = ShownTimeline::active();
            if (!timeline) return {{}, -1};
            return {timeline->screens(), timeline->currentScreen()};
        };
    if (!s.shownFrameImage)
        s.shownFrameImage = []() -> std::optional<std::pair<QImage, mnemix::Date>> {
            auto* timeline = ShownTimeline::active();
            return timeline ? timeline->shownFrameImage() : std::nullopt;
        };
    return s;
}

// The focused window of a grabbed frame's metadata: its own title and
// document win over its focused tab's title and address.
WindowInfo focusedWindowInfo(const mnemix::FrameMeta& meta, mnemix::sql::DatabasePool* pool) {
    WindowInfo info;
    for (const auto& json : meta.windows) {
        mnemix::ActiveWindow window;
        try {
            window = json.get<mnemix::ActiveWindow>();
        } catch (const std::exception&) {
            continue;
        }
        if (!window.focus) continue;
        std::optional<std::string> tabTitle, tabUrl;
        if (window.isSupportedBrowser()) {
            for (const auto& visitJson : meta.visits) {
                try {
                    const auto visit = mnemix::WebURLVisit::fromJSON(visitJson);
                    if (visit->applicationWindowId != window.id || !visit->hasFocus.value_or(false)) continue;
                    tabTitle = visit->title;
                    // The app keeps no address cache: the address is read back.
                    if (pool)
                        tabUrl = pool->read([&](mnemix::sql::Database& db) {
                            return mnemix::WebURL::find(db, visit->webURLId).url;
                        });
                } catch (const std::exception& error) {
                    mnemix::printLine(std::string("tagPresentMoment: ") + error.what());
                }
                break;
            }
        }
        const auto nonEmpty = [](const std::optional<std::string>& text) { return text && !text->empty(); };
        info.title = nonEmpty(window.title) ? *window.title : tabTitle.value_or("");
        info.document = nonEmpty(window.document) ? *window.document : tabUrl.value_or("");
        info.url = tabUrl.value_or("");
        break;
    }
    return info;
}

// The crop record of a tag: the frame, its window's texts, the area and
// where its screen lies.
CropData taggedCrop(mnemix::Date date, const WindowInfo& window, QImage frame, const QRectF& rect,
                    std::int64_t screen, const std::vector<QRectF>& screens) {
    CropData crop;
    crop.date = date;
    crop.setTitle(window.title);
    crop.setDocument(window.document);
    crop.setUrl(window.url);
    crop.frame = std::move(frame);
    crop.setRect(rect);
    crop.setScreen(screen);
    crop.setScreens(screens);
    return crop;
}

// The first focused window on screen by window order, with its focused
// tab's title and address for a browser.
WindowInfo focusedWindowAt(mnemix::sql::DatabasePool& pool, mnemix::Date date) {
    std::vector<mnemix::ActiveWindow> windows;
    mnemix::HistorizedActiveWindowState(std::shared_ptr<mnemix::sql::DatabasePool>(&pool, [](auto*) {
    })).windowState(date, [&](mnemix::HistorizedActiveWindowState::Result result) {
        if (auto* list = std::get_if<std::vector<mnemix::ActiveWindow>>(&result)) {
            windows = std::move(*list);
            return;
        }
        try {
            std::rethrow_exception(std::get<std::exception_ptr>(result));
        } catch (const std::exception& error) {
            mnemix::printLine(std::string("windowInfo: ") + error.what());
        }
    });
    WindowInfo info;
    for (const auto& window : onscreenInOrder(windows)) {
        if (!window.focus) continue;
        info.title = window.title.value_or("");
        info.document = window.document.value_or("");
        if (window.isSupportedBrowser()) {
            try {
                const auto visits =
                    pool.read([&](mnemix::sql::Database& db) { return tabVisitsAt(db, date); });
                std::vector<TabVisit> tabs;
                for (const auto& visit : visits)
                    if (visit.applicationWindowId == window.id) tabs.push_back(visit);
                if (const TabVisit* tab = focusedTab(tabs)) {
                    if (tab->title) info.title = *tab->title;
                    info.url = tab->urlString;
                }
            } catch (const std::exception& error) {
                mnemix::printLine(std::string("windowInfo: ") + error.what());
            }
        }
        break;
    }
    return info;
}

}  // namespace

std::vector<QRectF> currentScreenFrames() {
    std::vector<QRectF> frames;
    for (const auto& screen : platform::screens()) frames.push_back(screen.frame);
    return frames;
}

std::optional<std::size_t> mainScreenIndex() {
    const auto all = platform::screens();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].isMain) return i;
    return std::nullopt;
}

bool isMnemixWindowOnMainScreen() {
    auto* timeline = ShownTimeline::active();
    QWidget* window = timeline ? timeline->window() : nullptr;
    if (!window || !window->isVisible()) return false;
    return !window->screen() || window->screen() == QGuiApplication::primaryScreen();
}

std::vector<mnemix::ActiveWindow> sortedByWindowOrder(std::vector<mnemix::ActiveWindow> windows) {
    std::stable_sort(windows.begin(), windows.end(),
                     [](const mnemix::ActiveWindow& a, const mnemix::ActiveWindow& b) {
                         return a.order.value_or(-1) < b.order.value_or(-1);
                     });
    return windows;
}

struct TagMaker::Impl {
    TagMakerServices services;
};

TagMaker& TagMaker::shared() {
    static TagMaker* maker = new TagMaker();
    return *maker;
}

TagMaker::TagMaker(TagMakerServices services) : d(std::make_shared<Impl>()) {
    d->services = withDefaults(std::move(services));
}

TagMaker::~TagMaker() = default;

void TagMaker::setServices(TagMakerServices services) {
    d->services = withDefaults(std::move(services));
}

void TagMaker::like() {
    const auto& s = d->services;
    s.playSound("like");
    if (s.timelineOnMainScreen()) {
        const auto frame = s.shownFrame();
        if (!frame) return;
        tagLike(frameDate(*frame));
        return;
    }
    auto recorder = s.recorder();
    if (!recorder || !recorder->service()) {
        // Nothing can be stored: saying "captured" would be untrue.
        s.showStatus(likeFailedText, 2.5);
        return;
    }
    if (s.playLikeAnimation) s.playLikeAnimation();
    std::weak_ptr<Impl> weak = d;
    // The popup follows the animation's start.
    QTimer::singleShot(400, [weak] {
        if (auto self = weak.lock()) self->services.showStatus(likeCapturedText, 2.5);
    });
    mnemix::Measure::async("recorder.grabFrame", "", [this, weak, recorder](std::function<void()> measured) {
        recorder->grabFrame([this, weak, measured](mnemix::Date date, std::optional<QImage> image,
                                                   std::optional<mnemix::ScreenInfo>, RequestError) {
            measured();
            mnemix::runOnMain([this, weak, date, grabbed = image.has_value()] {
                auto self = weak.lock();
                if (!self) return;
                const auto failed = [weak] {
                    // After "Like captured!": the newer popup replaces it.
                    if (auto again = weak.lock()) again->services.showStatus(likeNotStoredText, 2.5);
                };
                if (!grabbed) {
                    failed();
                    return;
                }
                tagLike(date, [failed](bool stored) {
                    if (!stored) failed();
                });
            });
        });
    });
}

void TagMaker::capture(const QRectF& rect) {
    const auto& s = d->services;
    const auto screens = s.screens();
    const auto main = s.mainScreenIndex();
    if (!main || *main >= screens.size()) return;
    auto recorder = s.recorder();
    if (!recorder || !recorder->service()) return;
    std::weak_ptr<Impl> weak = d;
    mnemix::Measure::async("recorder.grabFrame", "", [=, this](std::function<void()> measured) {
        recorder->grabFrame([=, this](mnemix::Date date, std::optional<QImage> image,
                                      std::optional<mnemix::ScreenInfo>, RequestError) {
            measured();
            if (!image) return;
            mnemix::runOnMain([=, this, image = std::move(*image)] {
                if (!weak.lock()) return;
                windowInfo(date, [=](WindowInfo window) {
                    auto self = weak.lock();
                    if (!self) return;
                    self->services.openCropEditor(std::make_shared<CropData>(
                        taggedCrop(date, window, image, rect, static_cast<std::int64_t>(*main), screens)));
                });
            });
        });
    });
}

void TagMaker::tagLike(mnemix::Date date, std::function<void(bool)> stored) {
    auto recorder = d->services.recorder();
    auto proxy = recorder ? recorder->service() : nullptr;
    if (!proxy) {
        if (stored) stored(false);
        return;
    }
    proxy->tagMomentWithDate(date, mnemix::rawValue(mnemix::TagType::like), std::nullopt, std::nullopt,
                             [stored](bool ok, const std::string& error) {
                                 if (!ok) mnemix::printLine("tagLike: " + error);
                                 mnemix::runOnMain([ok, stored] {
                                     if (stored) stored(ok);
                                     if (ok) postNewTaggedMoment();
                                 });
                             });
}

void TagMaker::windowInfo(mnemix::Date date, std::function<void(WindowInfo)> completion) {
    auto pool = d->services.activityDb();
    // Without the database the capture goes on without the window's texts
    // rather than being lost. The history is a few rows of one day.
    WindowInfo info = pool ? focusedWindowAt(*pool, date) : WindowInfo{};
    mnemix::runOnMain([completion = std::move(completion), info = std::move(info)] { completion(info); });
}

bool TagMaker::sendTag(const CropData& crop, mnemix::TagType type, std::optional<QUuid> folderId,
                       std::function<void(bool stored)> completion) {
    auto recorder = d->services.recorder();
    auto proxy = recorder ? recorder->service() : nullptr;
    if (!proxy) return false;
    proxy->tagMomentWithDate(crop.date, mnemix::rawValue(type), crop.info(), folderId,
                             [completion](bool ok, const std::string& error) {
                                 if (!ok) {
                                     mnemix::printLine("sendTag: " + error);
                                     if (completion) completion(false);
                                     return;
                                 }
                                 mnemix::runOnMain([completion] {
                                     if (completion) completion(true);
                                     postNewTaggedMoment();
                                 });
                             });
    return true;
}

namespace {

// A completion that runs on main whatever thread reports.
std::function<void(bool)> onMain(std::function<void(bool)> completion) {
    return [completion = std::move(completion)](bool stored) {
        if (!completion) return;
        if (mnemix::isMainThread())
            completion(stored);
        else
            mnemix::runOnMain([completion, stored] { completion(stored); });
    };
}

}  // namespace

bool TagMaker::tagShownFrame(mnemix::TagType type, std::optional<QUuid> folderId, const std::string& notes,
                             std::optional<QRectF> rect, std::function<void(bool stored)> completion) {
    const auto& s = d->services;
    auto recorder = s.recorder();
    if (!recorder || !recorder->service()) return false;
    const auto done = onMain(std::move(completion));
    const auto [screens, current] = s.shownScreens();
    if (current < 0 || current >= static_cast<int>(screens.size())) {
        done(false);
        return true;
    }
    auto shown = s.shownFrameImage();
    if (!shown || shown->first.isNull()) {
        done(false);
        return true;
    }
    const QRectF screen = screens[static_cast<std::size_t>(current)];
    const QRectF area = rect.value_or(QRectF(0, 0, screen.width(), screen.height()));
    std::weak_ptr<Impl> weak = d;
    windowInfo(shown->second, [=, this, current = current, screens = screens, image = shown->first, date = shown->second](WindowInfo window) {
        if (!weak.lock()) return;
        CropData crop = taggedCrop(date, window, image, area, current, screens);
        crop.setNotes(notes);
        // The link went away while the history was read.
        if (!sendTag(crop, type, folderId, done)) done(false);
    });
    return true;
}

bool TagMaker::tagPresentMoment(mnemix::TagType type, const QRectF& rect, std::int64_t screenIndex,
                                const std::vector<QRectF>& screens, std::optional<QUuid> folderId,
                                const std::string& notes, std::function<void(bool stored)> completion) {
    auto recorder = d->services.recorder();
    if (!recorder || !recorder->service()) return false;
    const auto done = onMain(std::move(completion));
    std::weak_ptr<Impl> weak = d;
    mnemix::Measure::async("recorder.grabFrameWithMeta", "", [=, this](std::function<void()> measured) {
        recorder->grabFrameWithMeta([=, this](std::optional<QImage> image,
                                              std::optional<mnemix::FrameMeta> meta, RequestError) {
            measured();
            if (!image || !meta) {
                done(false);
                return;
            }
            auto self = weak.lock();
            if (!self) return;
            auto pool = self->services.activityDb();
            const WindowInfo window = focusedWindowInfo(*meta, pool.get());
            CropData crop = taggedCrop(meta->date(), window, std::move(*image), rect, screenIndex, screens);
            crop.setNotes(notes);
            if (!sendTag(crop, type, folderId, done)) done(false);
        });
    });
    return true;
}

}  // namespace tavrinox
