#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/ExceptionCatcher.h"
#include "common/Failure.h"

using namespace mnemix;

namespace mnemix::testing_errors {
struct StoreError : std::runtime_error {
    StoreError() : std::runtime_error("store gone") {}
};
}  // namespace mnemix::testing_errors

TEST(ExceptionCatcher, ReturnsTheCallbacksValue) {
    EXPECT_EQ(ExceptionCatcher::catch_([] { return 42; }), 42);
    EXPECT_EQ(ExceptionCatcher::catch_([] { return std::string("text"); }), "text");
    int ran = 0;
    ExceptionCatcher::catch_([&] { ++ran; });
    EXPECT_EQ(ran, 1);
}

TEST(ExceptionCatcher, StandardLibraryExceptionBecomesAnError) {
    std::string expected;
    try {
        (void)std::vector<int>{1, 2}.at(5);
    } catch (const std::out_of_range& e) {
        expected = e.what();
    }
    int before = 0;
    try {
        ExceptionCatcher::catch_([&] {
            ++before;  // done before the exception and not undone
            return std::vector<int>{1, 2}.at(5);
        });
        FAIL() << "no error";
    } catch (const CaughtException& error) {
        EXPECT_EQ(error.domain(), "std::out_of_range");
        EXPECT_EQ(error.code(), 0);
        EXPECT_EQ(error.localizedDescription(), expected);
        EXPECT_TRUE(error.callStackSymbols().empty());
        EXPECT_THROW(std::rethrow_exception(error.underlying()), std::out_of_range);
    }
    EXPECT_EQ(before, 1);
}

TEST(ExceptionCatcher, OwnErrorsAndNonStandardThrowsPassThroughUnchanged) {
    EXPECT_THROW(ExceptionCatcher::catch_([]() -> int { throw testing_errors::StoreError(); }),
                 testing_errors::StoreError);
    try {
        ExceptionCatcher::catch_([] { throw TextError("chdir to /x failed"); });
        FAIL() << "no error";
    } catch (const CaughtException&) {
        FAIL() << "own error was converted";
    } catch (const TextError& e) {
        EXPECT_STREQ(e.what(), "chdir to /x failed");
    }
    EXPECT_THROW(ExceptionCatcher::catch_([] { throw 7; }), int);
    // A caught error passed through a second catcher stays what it is.
    try {
        ExceptionCatcher::catch_([] { ExceptionCatcher::catch_([] { throw std::bad_alloc(); }); });
        FAIL() << "no error";
    } catch (const CaughtException& error) {
        EXPECT_EQ(error.domain(), "std::bad_alloc");
    }
}

TEST(ExceptionTrap, ReportsWhetherTheBlockReturned) {
    std::optional<CaughtException> error;
    EXPECT_TRUE(ExceptionTrap::catchException([] {}, error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(ExceptionTrap::catchException([] { throw std::invalid_argument("bad"); }, error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "std::invalid_argument");
    EXPECT_STREQ(error->what(), "bad");
}
