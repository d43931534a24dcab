#pragma once

// What the sync tests share: a sync run to its end with what it printed and
// reported, and small file helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "LogCapture.h"
#include "StorageTestHelpers.h"
#include "common/MainThread.h"
#include "common/SizeData.h"
#include "storage/StorageManager.h"

namespace mnemix::synctest {

namespace fs = std::filesystem;
using Mode = StorageManager::SyncMode;

// What one sync printed and reported, once its queue has drained and the
// main thread has handled the counters.
struct SyncRun {
    std::string output;
    std::vector<std::string> progress;
    std::vector<std::string> reports;
    int queued = 0;
};

inline SyncRun runSync(StorageManager& manager, std::uint64_t mode,
                       const std::vector<std::string>& prefixes = {}) {
    SyncRun run;
    testsupport::LogCapture capture;
    testing::internal::CaptureStdout();
    manager.sync(Mode{mode}, prefixes, [&](const std::string& text) { run.progress.push_back(text); });
    run.queued = manager.queue().operationCount();
    manager.wait();
    bool drained = false;
    runOnMain([&] { drained = true; });
    EXPECT_TRUE(testsupport::spinUntil([&] { return drained; }));
    run.output = testing::internal::GetCapturedStdout();
    for (const std::string& message : capture.messages())
        if (message.rfind("breakpoint: ", 0) == 0) run.reports.push_back(message);
    return run;
}

inline bool mentions(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

inline void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string readText(const fs::path& file) {
    return textOf(contentOf(file));
}

// The files below `root` by their paths below it, without the manager's
// log, the mirror and temporaries of atomic writes.
inline std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> files;
    if (!fs::exists(root)) return files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".storage") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && it->path().filename() != "storageManager.log")
            files.insert(fs::relative(it->path(), root).string());
    }
    return files;
}

}  // namespace mnemix::synctest
