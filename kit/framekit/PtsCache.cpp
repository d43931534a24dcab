#include "framekit/PtsCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UniqueFd.h"

namespace mnemix {

std::string PtsData::description() const {
    return path + " count:" + std::to_string(pts.size());
}

PtsCache& PtsCache::shared() {
    static PtsCache cache;
    return cache;
}

PtsCache::PtsCache(std::size_t totalCostLimit) : totalCostLimit_(totalCostLimit) {}

std::shared_ptr<const PtsData> PtsCache::read(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return nullptr;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;

    // The file may grow while it is read (the recorder appends to it): take
    // what is there, in whole entries.
    auto data = std::make_shared<PtsData>();
    data->path = path;
    const auto size = static_cast<std::size_t>(info.st_size);
    data->pts.resize((size + sizeof(std::int64_t) - 1) / sizeof(std::int64_t));
    auto* bytes = reinterpret_cast<char*>(data->pts.data());
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::read(fd.get(), bytes + filled, size - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return nullptr;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    data->pts.resize(filled / sizeof(std::int64_t));
    return data;
}

std::shared_ptr<const PtsData> PtsCache::pts(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(path);
        if (found != entries_.end()) {
            uses_.splice(uses_.begin(), uses_, found->second.use);
            return found->second.data;
        }
    }
    // Read outside the lock; two threads missing at once both read, the
    // later store wins.
    auto data = read(path);
    if (!data) return nullptr;
    std::lock_guard lock(mutex_);
    insertLocked(path, data);
    return data;
}

void PtsCache::insertLocked(const std::string& path, std::shared_ptr<const PtsData> data) {
    if (const auto found = entries_.find(path); found != entries_.end()) {
        totalCost_ -= found->second.data->pts.size();
        uses_.erase(found->second.use);
        entries_.erase(found);
    }
    uses_.push_front(path);
    totalCost_ += data->pts.size();
    entries_.emplace(path, Entry{std::move(data), uses_.begin()});
    // The newest entry stays even when it alone is over the limit.
    while (totalCost_ > totalCostLimit_ && uses_.size() > 1) {
        const auto oldest = entries_.find(uses_.back());
        totalCost_ -= oldest->second.data->pts.size();
        entries_.erase(oldest);
        uses_.pop_back();
    }
}

void PtsCache::removeAllObjects() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    uses_.clear();
    totalCost_ = 0;
}

void PtsCache::removeObject(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(path);
    if (found == entries_.end()) return;
    totalCost_ -= found->second.data->pts.size();
    uses_.erase(found->second.use);
    entries_.erase(found);
}

std::size_t PtsCache::totalCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
}

bool PtsCache::contains(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return entries_.count(path) > 0;
}

}  // namespace mnemix
