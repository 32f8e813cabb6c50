/*
 * Checks that a Result holds either a value or a failure's message, and that a default Status
 * counts as success.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "drimzel/result.hpp"

namespace {

drimzel::Result<std::unique_ptr<int>> make(bool good) {
    if (!good) return drimzel::fail("no value today");
    return std::make_unique<int>(7);
}

TEST(Result, CarriesTheValueOrTheReason) {
    auto good = make(true);
    ASSERT_TRUE(good);
    EXPECT_EQ(**good, 7);
    // The unique_ptr cannot be copied, so value() is called on an rvalue to move it out.
    std::unique_ptr<int> moved = std::move(good).value();
    EXPECT_EQ(*moved, 7);

    auto bad = make(false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "no value today");
}

TEST(Result, StatusIsOkUnlessFailed) {
    drimzel::Status done;
    EXPECT_TRUE(done.ok());
    drimzel::Status failed = drimzel::fail("disk full");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "disk full");
}

} // namespace
