#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "db/ApplicationWindowTable.h"
#include "db/UpdatePublisher.h"
#include "db/Window.h"
#include "db/WindowMessages.h"

namespace windowtest {

// A window-list entry on `layer`, in a list at position `order`.
inline mnemix::Window window(std::uint32_t number, std::optional<QString> name, QRectF bounds,
                             std::optional<bool> onscreen = true, std::int32_t pid = 100,
                             std::int64_t layer = 0, std::int64_t order = 99) {
    auto d = entry(number, std::move(name), bounds, onscreen, pid);
    d[platform::WindowKey::layer] = QVariant::fromValue<qint64>(layer);
    return mnemix::Window{d, order};
}

// The same entry as the full list gives it.
inline mnemix::Window inFullList(mnemix::Window w, std::optional<bool> onscreen = std::nullopt) {
    w.order = -1;
    if (onscreen) w.windowInfoDict[platform::WindowKey::isOnscreen] = *onscreen;
    return w;
}

// Takes every post synchronously, in order.
class RecordingCenter : public mnemix::UpdatePublisherCenter {
public:
    struct Post {
        std::string room;
        std::string action;
        ::ApplicationWindowPB message;
    };

    std::shared_ptr<void> subscribe(const std::string&, mnemix::UpdateCallback) override { return nullptr; }
    void post(const std::string& room, const std::string& action, const mnemix::Data& payload,
              const std::optional<mnemix::Data>&) override {
        std::lock_guard lock(mutex_);
        posts_.push_back({room, action, mnemix::parsedMessage<::ApplicationWindowPB>(payload)});
    }
    std::vector<Post> posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    // "insert 10 id1 order0 on" ..., in post order.
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const auto& p : posts()) {
            const auto& m = p.message;
            std::string line = p.action + " " + std::to_string(m.number()) + " id" +
                               std::to_string(m.dbid()) + " order" + std::to_string(m.orderint64()) +
                               (m.isonscreen() ? " on" : " off");
            if (m.has_stateopt()) line += " state" + std::to_string(m.stateopt());
            out.push_back(line);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        posts_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Post> posts_;
};

// A main-queue timer driven by hand: tasks run when the clock passes their
// deadline.
class FakeScheduler {
public:
    mnemix::ApplicationWindowTable::ScheduleOnMain function() {
        return [this](double seconds, std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back({now_ + seconds, std::move(task)});
            seconds_.push_back(seconds);
        };
    }
    // Moves the clock and runs what fell due, in deadline order.
    void advanceTo(double t) {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            now_ = t;
            std::stable_sort(tasks_.begin(), tasks_.end(),
                             [](const auto& a, const auto& b) { return a.at < b.at; });
            auto split = std::stable_partition(tasks_.begin(), tasks_.end(),
                                               [&](const auto& task) { return task.at <= now_; });
            for (auto it = tasks_.begin(); it != split; ++it) due.push_back(std::move(it->run));
            tasks_.erase(tasks_.begin(), split);
        }
        for (auto& run : due) run();
    }
    std::vector<double> scheduled() const {
        std::lock_guard lock(mutex_);
        return seconds_;
    }

private:
    struct Task {
        double at;
        std::function<void()> run;
    };
    mutable std::mutex mutex_;
    double now_ = 0;
    std::vector<Task> tasks_;
    std::vector<double> seconds_;
};

// A migrated store with application 1 (pid 100, run 1) and application 2
// (pid 200, run 2), a table on a fake timer and a recording publisher.
class WindowTableFixture : public ::testing::Test {
protected:
    void SetUp() override {
        store.migrateWindows();
        store.addRun(1, 1, 100);
        store.addRun(2, 2, 200);
        store.pool->read([&](mnemix::sql::Database& db) {
            runs.emplace(100, *mnemix::db::ApplicationRun::fetchOne(db, 1));
            runs.emplace(200, *mnemix::db::ApplicationRun::fetchOne(db, 2));
        });
    }

    void pass(const std::vector<mnemix::Window>& windows, const std::vector<mnemix::Window>& all, double t,
              const std::set<std::uint32_t>& blocked = {}) {
        store.pool->write([&](mnemix::sql::Database& db) {
            table().update(db, windows, all, at(t), runs, publisher, blocked);
        });
    }

    // The window-order rows: (seconds after at(0), data).
    std::vector<std::pair<double, std::string>> orderRows() {
        std::vector<std::pair<double, std::string>> out;
        store.pool->read([&](mnemix::sql::Database& db) {
            using Order = mnemix::HistorizedValue<std::vector<std::int64_t>>;
            for (auto& v : mnemix::sql::Record<Order>::fetchAll(
                     db,
                     "select * from HistorizedValue where key = 'ApplicationWindow_windowOrder' and value = "
                     "'0' order by id"))
                out.emplace_back(v.timestamp.timeIntervalSince(at(0)), nlohmann::json(*v.data).dump());
        });
        return out;
    }

    std::vector<mnemix::ApplicationWindowDB> rows() {
        return store.pool->read([&](mnemix::sql::Database& db) {
            return mnemix::ApplicationWindowDB::fetchAll(db, "select * from ApplicationWindow order by id");
        });
    }

    windowtest::WindowDatabase store;
    mnemix::RunningApplications runs;
    FakeScheduler timer;
    std::unique_ptr<mnemix::ApplicationWindowTable> tablePtr =
        std::make_unique<mnemix::ApplicationWindowTable>(timer.function());
    mnemix::ApplicationWindowTable& table() { return *tablePtr; }
    // A table as at process start.
    void resetTable() { tablePtr = std::make_unique<mnemix::ApplicationWindowTable>(timer.function()); }
    std::shared_ptr<RecordingCenter> center = std::make_shared<RecordingCenter>();
    mnemix::UpdatePublisher<mnemix::Data> publisher{
        mnemix::UpdateRoom::applicationWindow,
        std::make_shared<mnemix::UpdatePublisherNotificationCenter>(
            std::vector<std::shared_ptr<mnemix::UpdatePublisherCenter>>{center})};
};

}  // namespace windowtest
