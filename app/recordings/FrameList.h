#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"

namespace mnemix::sql {
class DatabasePool;
class Row;
}  // namespace mnemix::sql

namespace tavrinox {

// A full-text search over the history of focused windows for the visual
// search window: the newest 1001 moments whose application, desktop space,
// title or document match, after the first recorded frame.
class FrameList {
public:
    static constexpr int limit = 1001;
    static const char* const query;

    struct Frame {
        std::int64_t id = 0;
        mnemix::Date date;
        std::optional<std::string> app;
        std::optional<std::string> metaSpaceName;
        std::optional<std::string> title;
        std::optional<std::string> url;

        explicit Frame(const mnemix::sql::Row& row);
        // The date (UTC), app, title and document, one a line, "?" for none.
        std::string description() const;
    };

    explicit FrameList(std::shared_ptr<mnemix::sql::DatabasePool> db) : db_(std::move(db)) {}

    // Replaces `frames` with the matches of `text`, a full-text expression
    // as typed, later than `firstFrame`. Without a first frame, or on any
    // error (a malformed expression included), "fail" and no frames.
    void search(const std::string& text, std::optional<mnemix::Date> firstFrame);

    const std::vector<Frame>& frames() const { return frames_; }

private:
    std::shared_ptr<mnemix::sql::DatabasePool> db_;
    std::vector<Frame> frames_;
};

}  // namespace tavrinox
