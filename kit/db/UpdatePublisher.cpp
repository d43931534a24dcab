#include "db/UpdatePublisher.h"

#include <QtDebug>
#include <algorithm>

#include "common/Log.h"
#include "common/MainThread.h"

namespace mnemix {
namespace {

// Qt keeps only the pointer to a category's name.
struct NamedCategory {
    explicit NamedCategory(std::string n) : name(std::move(n)), category(name.c_str()) {}
    const std::string name;
    const QLoggingCategory category;
};

void count(Stats::Event event) {
    Stats::global()->count(event);
}

}  // namespace

// MARK: SameProcessPublisher

std::shared_ptr<void> SameProcessPublisher::subscribe(const std::string& room, UpdateCallback callback) {
    auto subscription = std::make_shared<Subscription>(room, std::move(callback));
    {
        std::lock_guard lock(mutex_);
        subscriptions_.push_back(subscription);
    }
    auto self = shared_from_this();
    return std::make_shared<CallOnDeinit>([self, subscription] { self->remove(subscription); });
}

void SameProcessPublisher::remove(const std::shared_ptr<Subscription>& subscription) {
    // Deliveries already queued for it would otherwise reach a subscriber
    // that may be gone by then.
    subscription->cancel();
    std::lock_guard lock(mutex_);
    std::erase(subscriptions_, subscription);
}

void SameProcessPublisher::post(const std::string& room, const std::string& action, const Data& payload,
                                const std::optional<Data>& data) {
    std::vector<std::shared_ptr<Subscription>> receivers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& subscription : subscriptions_)
            if (subscription->room == room) receivers.push_back(subscription);
    }
    if (receivers.empty()) return;
    // One copy of the message, shared by every queued delivery.
    struct Message {
        std::string action;
        Data payload;
        std::optional<Data> data;
    };
    auto message = std::make_shared<const Message>(Message{action, payload, data});
    for (auto& subscription : receivers) {
        runOnMain([subscription = std::move(subscription), message] {
            if (subscription->isCancelled()) return;
            subscription->callback(message->action, message->payload, message->data);
        });
    }
}

std::vector<std::shared_ptr<Subscription>> SameProcessPublisher::subscriptions() const {
    std::lock_guard lock(mutex_);
    return subscriptions_;
}

// MARK: ProcPublisher

std::shared_ptr<ProcPublisher> ProcPublisher::recorderToApp(PostFunc send) {
    return std::make_shared<ProcPublisher>(
        [send = std::move(send)](const std::string& room, const std::string& action, const Data& payload,
                                 const std::optional<Data>& data) {
            count(Stats::Event::updatePublisherMsgSentRec2App);
            send(room, action, payload, data);
        });
}

std::shared_ptr<ProcPublisher> ProcPublisher::appToRecorder(PostFunc send) {
    return std::make_shared<ProcPublisher>(
        [send = std::move(send)](const std::string& room, const std::string& action, const Data& payload,
                                 const std::optional<Data>& data) {
            count(Stats::Event::updatePublisherMsgSentApp2Rec);
            send(room, action, payload, data);
        });
}

std::shared_ptr<void> ProcPublisher::subscribe(const std::string&, UpdateCallback) {
    return nullptr;
}

void ProcPublisher::post(const std::string& room, const std::string& action, const Data& payload,
                         const std::optional<Data>& data) {
    if (!postFunc) return;
    try {
        postFunc(room, action, payload, data);
    } catch (const std::exception&) {
        // The other process is gone; its copy of the update is lost.
    }
}

// MARK: the process-wide lists

void UpdatePublisherNotificationCenter::append(std::shared_ptr<UpdatePublisherCenter> destination) {
    if (!destination) return;
    std::lock_guard lock(mutex_);
    destinations_.push_back(std::move(destination));
}

std::vector<std::shared_ptr<UpdatePublisherCenter>> UpdatePublisherNotificationCenter::destinations() const {
    std::lock_guard lock(mutex_);
    return destinations_;
}

const std::shared_ptr<SameProcessPublisher>& theLocalPublisher() {
    static const std::shared_ptr<SameProcessPublisher> publisher = SameProcessPublisher::create();
    return publisher;
}

const std::shared_ptr<UpdatePublisherNotificationCenter>& updatePublisherNotificationCenter() {
    static const auto center = std::make_shared<UpdatePublisherNotificationCenter>(
        std::vector<std::shared_ptr<UpdatePublisherCenter>>{theLocalPublisher()});
    return center;
}

void deliverUpdateFromOtherProcess(const std::string& room, const std::string& action, const Data& payload,
                                   const std::optional<Data>& data) {
    theLocalPublisher()->post(room, action, payload, data);
}

// MARK: UpdatePublisher<T> helpers

namespace update_detail {

void post(const UpdatePublisherNotificationCenter& center, const std::string& room, const std::string& action,
          const std::function<Data()>& encode, const std::optional<Data>& data) {
    count(Stats::Event::updatePublisherMsgSent);
    Data payload;
    try {
        payload = encode();
    } catch (const std::exception& error) {
        qWarning("post error  %s", error.what());
        return;
    }
    for (const auto& destination : center.destinations()) destination->post(room, action, payload, data);
}

void logSubscribeError(const std::exception& error) {
    qWarning("subscribe error  %s", error.what());
}

void countDelivered() {
    count(Stats::Event::updatePublisherMsgDeliverd);
}

}  // namespace update_detail

}  // namespace mnemix
