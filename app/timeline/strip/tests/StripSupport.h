#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/DBStorage.h"
#include "db/HIDEvent.h"
#include "db/UserInputActivityInfo.h"
#include "timeline/strip/MnemixIntervalsController.h"

namespace striptest {

// An app.db written the way the recorder writes it: input events stored,
// then the buckets brought up to date by the recorder's refresh.
class RecordedActivity {
public:
    RecordedActivity() {
        testing::internal::CaptureStdout();  // the migrations' progress lines
        writer_ = mnemix::DBStorage::open(path(), false);
        testing::internal::GetCapturedStdout();
    }
    std::string path() const { return dir_.filePath("app.db").toStdString(); }
    bool ok() const { return writer_ != nullptr; }

    // `count` events one second apart from `at`.
    void events(mnemix::Date at, int count, const char* type = "keyDown") {
        writer_->write([&](mnemix::sql::Database& db) {
            for (int i = 0; i < count; ++i)
                mnemix::HIDEvent(at.addingTimeInterval(i), type, std::nullopt).insert(db);
        });
    }
    void refresh() { mnemix::UserInputActivityInfo::refresh(*writer_); }
    std::shared_ptr<mnemix::sql::DatabasePool> readOnly() const {
        return mnemix::DBStorage::open(path(), true);
    }

private:
    QTemporaryDir dir_;
    std::shared_ptr<mnemix::sql::DatabasePool> writer_;
};

// Keeps what the strip tells the timeline.
struct RecordingDelegate : tavrinox::MnemixIntervalsControllerDelegate {
    std::vector<mnemix::HalfOpenDateRange> selected;
    struct Scroll {
        mnemix::HalfOpenDateRange to;
        bool onlyPendingFilter;
    };
    std::vector<Scroll> scrolled;
    int zoomChanges = 0;
    std::optional<mnemix::Date> frameDate;

    void intervalsZoomLevelDidChange(tavrinox::MnemixIntervalsController*) override { ++zoomChanges; }
    void intervalsDidSelect(tavrinox::MnemixIntervalsController*, mnemix::HalfOpenDateRange range) override {
        selected.push_back(range);
    }
    void intervalsDidScroll(tavrinox::MnemixIntervalsController*, mnemix::HalfOpenDateRange to,
                            bool onlyPendingFilter) override {
        scrolled.push_back({to, onlyPendingFilter});
    }
    std::optional<mnemix::Date> currentFrameDate(tavrinox::MnemixIntervalsController*) override {
        return frameDate;
    }
};

}  // namespace striptest
