#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "MainQueue.h"
#include "common/Data.h"
#include "common/Date.h"
#include "sql/DatabasePool.h"

namespace browsertest {

// A fresh app.db opened for writing through DBStorage, set as the browser
// records' database; the address cache is reset around each test.
class BrowserStoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path() const;
    std::shared_ptr<mnemix::sql::DatabasePool> reopen();

    QTemporaryDir dir;
    std::shared_ptr<mnemix::sql::DatabasePool> pool;
};

using testsupport::drainMainQueue;
using testsupport::spinUntil;

// A date with the millisecond precision the rows keep.
mnemix::Date utc(int year, int month, int day, int hour = 0, int minute = 0, double second = 0);

std::string text(const mnemix::Data& data);
mnemix::Data bytes(const std::string& text);

// Standard output written while `fn` runs.
std::string capturedStdout(const std::function<void()>& fn);

}  // namespace browsertest
