#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/OpTask.h"
#include "offline/MovieOfflineManager.h"

namespace mnemix::offline {

// A task that marks its folder converted, optionally waiting for the test.
class MarkConverted : public OpTask<Path, std::monostate> {
public:
    MarkConverted(Path folder, std::atomic<bool>* hold) : OpTask(std::move(folder), {}), hold_(hold) {}
    std::monostate perform() override {
        updateInfo("path:" + input().string());
        while (hold_ && hold_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::ofstream((std::filesystem::path(input().string()) / "converted_to_hls"));
        return {};
    }

private:
    std::atomic<bool>* hold_;
};

// The manager with a converting step only: each checked folder without the
// marker, up to the batch limit.
class ConvertingManager : public MovieOfflineManager {
public:
    using MovieOfflineManager::checkedDirs;
    using MovieOfflineManager::hlsQueue;
    using MovieOfflineManager::MovieOfflineManager;
    std::atomic<bool> hold{false};

    // The number of conversions each pass queued; passes run on the
    // manager's own thread.
    std::vector<std::int64_t> passes() const {
        std::lock_guard lock(passesMutex_);
        return passes_;
    }

    std::int64_t queuePassWork(const std::shared_ptr<DispatchGroup>& group) override {
        std::vector<std::shared_ptr<Operation>> ops;
        for (const std::string& name : checkedDirs()) {
            const Path folder = recordings / name;
            if ((folder / "converted_to_hls").exists()) continue;
            if (static_cast<std::int64_t>(ops.size()) == hlsBatchLimit) break;
            ops.push_back(std::make_shared<MarkConverted>(folder, &hold));
        }
        {
            std::lock_guard lock(passesMutex_);
            passes_.push_back(static_cast<std::int64_t>(ops.size()));
        }
        hlsQueue().addOperations(ops, group);
        return static_cast<std::int64_t>(ops.size());
    }
    Path recordings;

private:
    mutable std::mutex passesMutex_;
    std::vector<std::int64_t> passes_;
};

}  // namespace mnemix::offline
