#pragma once

#include <QLoggingCategory>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Data.h"
#include "common/Stats.h"
#include "db/DataRepresentable.h"

// Room-based change notices. A post goes to every destination in
// updatePublisherNotificationCenter(): theLocalPublisher(), which hands it to
// this process's subscribers of the room on the main thread, and, once the
// link to the other process is up, one ProcPublisher that forwards it there.
// Without a ProcPublisher a post is delivered locally only.

namespace mnemix {

// Typed rooms and their actions; the texts are shared with the other process.
namespace UpdateRoom {
inline constexpr char tabUpdates[] = "TabUpdates";                        // tabCreated, tabUpdated, tabClosed
inline constexpr char webSessionUpdates[] = "WebSessionUpdates";          // connected, disconnected
inline constexpr char tabScreenshotUpdates[] = "TabScreenshotUpdates";    // newScreenshot + TIFF
inline constexpr char connectionUpdates[] = "connectionUpdates";          // connect, disconnect
inline constexpr char webURLVisit[] = "WebURLVisit";                      // insert, update
inline constexpr char webURL[] = "WebURL";                                // insert
inline constexpr char browserThreadCreation[] = "BrowserThreadCreation";  // newThread
inline constexpr char browserThreadUpdates[] = "BrowserThreadUpdates";    // updatedThread
inline constexpr char browserThreadIDUpdates[] = "BrowserThreadIDUpdates";  // newThreadID
inline constexpr char frameForPublish[] = "FrameForPublish";                // frameGrabbed + TIFF
inline constexpr char applicationWindow[] = "ApplicationWindow";            // insert, update, delete
}  // namespace UpdateRoom

// Runs its action exactly once, when it is destroyed.
class CallOnDeinit {
public:
    explicit CallOnDeinit(std::function<void()> dtor) : dtor_(std::move(dtor)) {}
    ~CallOnDeinit() {
        if (dtor_) dtor_();
    }
    CallOnDeinit(const CallOnDeinit&) = delete;
    CallOnDeinit& operator=(const CallOnDeinit&) = delete;

private:
    std::function<void()> dtor_;
};

using UpdateCallback =
    std::function<void(const std::string& action, const Data& payload, const std::optional<Data>& data)>;

// A destination of posts.
class UpdatePublisherCenter {
public:
    virtual ~UpdatePublisherCenter() = default;
    // Returns a token that keeps the subscription, or null when the
    // destination keeps none.
    virtual std::shared_ptr<void> subscribe(const std::string& room, UpdateCallback callback) = 0;
    virtual void post(const std::string& room, const std::string& action, const Data& payload,
                      const std::optional<Data>& data) = 0;
};

class Subscription {
public:
    Subscription(std::string room, UpdateCallback callback)
        : room(std::move(room)), callback(std::move(callback)) {}

    const std::string room;
    const UpdateCallback callback;

    // Set when the token goes; deliveries still queued for it are skipped.
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    void cancel() { cancelled_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> cancelled_{false};
};

// Delivers inside this process, always asynchronously on the main thread.
// Posts may come from any thread.
class SameProcessPublisher : public UpdatePublisherCenter,
                             public std::enable_shared_from_this<SameProcessPublisher> {
    struct Key {
        explicit Key() = default;
    };

public:
    static std::shared_ptr<SameProcessPublisher> create() {
        return std::make_shared<SameProcessPublisher>(Key{});
    }
    explicit SameProcessPublisher(Key) {}

    // The token removes this very subscription when it goes, and keeps the
    // publisher alive until then.
    std::shared_ptr<void> subscribe(const std::string& room, UpdateCallback callback) override;
    // Queues one delivery per subscriber of the room at this moment, in
    // subscription order.
    void post(const std::string& room, const std::string& action, const Data& payload,
              const std::optional<Data>& data) override;

    std::vector<std::shared_ptr<Subscription>> subscriptions() const;

private:
    void remove(const std::shared_ptr<Subscription>& subscription);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Subscription>> subscriptions_;
};

// Forwards posts to the other process through the action given at creation;
// keeps no subscriptions: the other side's posts arrive through
// deliverUpdateFromOtherProcess().
class ProcPublisher : public UpdatePublisherCenter {
public:
    using PostFunc = std::function<void(const std::string& room, const std::string& action,
                                        const Data& payload, const std::optional<Data>& data)>;

    explicit ProcPublisher(PostFunc post) : postFunc(std::move(post)) {}

    // The forwarders the two processes register: each counts its direction
    // (updatePublisherMsgSentRec2App / ...App2Rec), then sends.
    static std::shared_ptr<ProcPublisher> recorderToApp(PostFunc send);
    static std::shared_ptr<ProcPublisher> appToRecorder(PostFunc send);

    std::shared_ptr<void> subscribe(const std::string& room, UpdateCallback callback) override;
    // A send that fails (the other process is gone) loses the update quietly.
    void post(const std::string& room, const std::string& action, const Data& payload,
              const std::optional<Data>& data) override;

    const PostFunc postFunc;
};

// The ordered destinations of every post. Safe to use from any thread.
class UpdatePublisherNotificationCenter {
public:
    explicit UpdatePublisherNotificationCenter(
        std::vector<std::shared_ptr<UpdatePublisherCenter>> destinations = {})
        : destinations_(std::move(destinations)) {}

    void append(std::shared_ptr<UpdatePublisherCenter> destination);
    std::vector<std::shared_ptr<UpdatePublisherCenter>> destinations() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<UpdatePublisherCenter>> destinations_;
};

// The process's local publisher and its destination list (theLocalPublisher
// first), both made on first use and kept for the life of the process.
const std::shared_ptr<SameProcessPublisher>& theLocalPublisher();
const std::shared_ptr<UpdatePublisherNotificationCenter>& updatePublisherNotificationCenter();

// An update that arrived from the other process: delivered to this process's
// subscribers only, so it never travels back.
void deliverUpdateFromOtherProcess(const std::string& room, const std::string& action, const Data& payload,
                                   const std::optional<Data>& data);

// Keeps a subscription of UpdatePublisher<T>; dropping it (or reset())
// ends the subscription.
class UpdateSubscription {
public:
    UpdateSubscription() = default;
    explicit UpdateSubscription(std::vector<std::shared_ptr<void>> tokens) : tokens_(std::move(tokens)) {}
    UpdateSubscription(UpdateSubscription&&) = default;
    UpdateSubscription& operator=(UpdateSubscription&&) = default;
    UpdateSubscription(const UpdateSubscription&) = delete;
    UpdateSubscription& operator=(const UpdateSubscription&) = delete;

    void reset() { tokens_.clear(); }
    bool isEmpty() const { return tokens_.empty(); }

private:
    std::vector<std::shared_ptr<void>> tokens_;
};

namespace update_detail {
// Counts the post, encodes once and hands the bytes to every destination;
// logs "post error  <description>" and posts nothing when encoding throws.
void post(const UpdatePublisherNotificationCenter& center, const std::string& room, const std::string& action,
          const std::function<Data()>& encode, const std::optional<Data>& data);
void logSubscribeError(const std::exception& error);
void countDelivered();
}  // namespace update_detail

// The publisher of one room for values of type T.
template <class T>
class UpdatePublisher {
public:
    using Callback =
        std::function<void(const std::string& action, const T& value, const std::optional<Data>& data)>;

    explicit UpdatePublisher(std::string room, std::shared_ptr<UpdatePublisherNotificationCenter> center =
                                                   updatePublisherNotificationCenter())
        : room_(std::move(room)), center_(std::move(center)) {}

    const std::string& room() const { return room_; }

    void post(const std::string& action, const T& object,
              const std::optional<Data>& data = std::nullopt) const {
        update_detail::post(
            *center_, room_, action, [&object] { return DataRepresentable<T>::data(object); }, data);
    }

    // The callback runs on the main thread with the decoded value; a payload
    // that does not decode as T is logged and skipped for this subscriber.
    [[nodiscard]] UpdateSubscription subscribe(Callback callback) const {
        auto shared = std::make_shared<const Callback>(std::move(callback));
        UpdateCallback wrapper = [shared](const std::string& action, const Data& payload,
                                          const std::optional<Data>& data) {
            std::optional<T> value;
            try {
                value.emplace(DataRepresentable<T>::from(payload));
            } catch (const std::exception& error) {
                update_detail::logSubscribeError(error);
                return;
            }
            update_detail::countDelivered();
            (*shared)(action, *value, data);
        };
        std::vector<std::shared_ptr<void>> tokens;
        for (const auto& destination : center_->destinations())
            if (auto token = destination->subscribe(room_, wrapper)) tokens.push_back(std::move(token));
        return UpdateSubscription(std::move(tokens));
    }

private:
    std::string room_;
    std::shared_ptr<UpdatePublisherNotificationCenter> center_;
};

}  // namespace mnemix
