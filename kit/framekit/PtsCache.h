#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace mnemix {

// The decoded frame times of one timestamp file.
struct PtsData {
    std::string path;
    std::vector<std::int64_t> pts;

    // "<path> count:<n>".
    std::string description() const;
};

// Process-wide cache of decoded timestamp files, keyed by path. The cost of
// an entry is its number of frame times; past the total cost limit the least
// recently used entries go. Safe from any thread.
class PtsCache {
public:
    static constexpr std::size_t defaultTotalCostLimit = 500000;

    static PtsCache& shared();

    explicit PtsCache(std::size_t totalCostLimit = defaultTotalCostLimit);
    PtsCache(const PtsCache&) = delete;
    PtsCache& operator=(const PtsCache&) = delete;

    // The file's frame times: from the cache, or read whole from disk (native
    // int64 values, trailing bytes ignored) and stored. Null when the file
    // cannot be read; nothing is stored then.
    std::shared_ptr<const PtsData> pts(const std::string& path);

    void removeAllObjects();
    void removeObject(const std::string& path);

    // For tests and diagnostics.
    std::size_t totalCost() const;
    bool contains(const std::string& path) const;

    // Reads a timestamp file without caching; null when unreadable.
    static std::shared_ptr<const PtsData> read(const std::string& path);

private:
    struct Entry {
        std::shared_ptr<const PtsData> data;
        std::list<std::string>::iterator use;
    };
    void insertLocked(const std::string& path, std::shared_ptr<const PtsData> data);

    const std::size_t totalCostLimit_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> uses_;  // most recently used first
    std::size_t totalCost_ = 0;
};

}  // namespace mnemix
