#include "BrowserStoreFixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>
#include <chrono>
#include <thread>

#include "browser/ActivityDatabase.h"
#include "browser/WebURL.h"
#include "db/DBStorage.h"

namespace browsertest {

using namespace std::chrono_literals;

void BrowserStoreTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    pool = mnemix::DBStorage::open(path(), false);
    ASSERT_TRUE(pool);
    mnemix::browser::setActivityPool(pool);
    mnemix::WebURL::resetCacheForTesting();
}

void BrowserStoreTest::TearDown() {
    drainMainQueue();
    mnemix::WebURL::resetCacheForTesting();
    mnemix::browser::setActivityPool(nullptr);
    pool.reset();
}

std::string BrowserStoreTest::path() const {
    return dir.filePath("app.db").toStdString();
}

std::shared_ptr<mnemix::sql::DatabasePool> BrowserStoreTest::reopen() {
    mnemix::browser::setActivityPool(nullptr);
    pool.reset();
    pool = mnemix::DBStorage::open(path(), false);
    mnemix::browser::setActivityPool(pool);
    return pool;
}

mnemix::Date utc(int year, int month, int day, int hour, int minute, double second) {
    const QDateTime t(QDate(year, month, day), QTime(hour, minute, 0), QTimeZone::utc());
    return mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(t.toSecsSinceEpoch()) + second);
}

std::string text(const mnemix::Data& data) {
    return std::string(data.begin(), data.end());
}

mnemix::Data bytes(const std::string& text) {
    return mnemix::Data(text.begin(), text.end());
}

std::string capturedStdout(const std::function<void()>& fn) {
    ::testing::internal::CaptureStdout();
    fn();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace browsertest
