#pragma once

#include <gtest/gtest.h>

namespace testsupport {

// A role a test program plays when a test starts it again: a disabled test
// that the child runs by filter. Registered from a header through an inline
// variable, so a program whose files share the header has the role once.
class RoleTest : public ::testing::Test {
public:
    explicit RoleTest(void (*body)()) : body_(body) {}
    void TestBody() override { body_(); }

private:
    void (*body_)();
};

inline bool registerRole(const char* suite, const char* name, void (*body)(), const char* file, int line) {
    ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line,
                            [body]() -> ::testing::Test* { return new RoleTest(body); });
    return true;
}

}  // namespace testsupport
