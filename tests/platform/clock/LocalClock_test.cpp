#include "platform/clock/LocalClock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/TestEnv.h"

namespace {

TEST(LocalClock, CountsLocalDaysFromTheEndOf1899) {
    const auto at = [](std::time_t t, int ms) {
        return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(ms);
    };
    struct Case {
        const char* zone;
        std::time_t when;
        int ms;
        double days;
    };
    const Case cases[] = {
        {"UTC", 0, 0, 25569.0},  // 1970-01-01 00:00
        {"UTC", 86400 + 43200, 500, 25570.5 + 0.5 / 86400},
        {"UTC-2", 0, 0, 25569.0 + 2.0 / 24},   // two hours east
        {"UTC+5", 0, 0, 25568.0 + 19.0 / 24},  // the evening before
        {"UTC", -2209161600, 0, 0.0},          // 1899-12-30 itself
    };
    for (const Case& c : cases) {
        testsupport::TestEnv env;
        env.Set("TZ", c.zone);
        ::tzset();
        EXPECT_NEAR(platform::clock::LocalDays(at(c.when, c.ms)), c.days, 1e-9) << c.zone;
    }
    ::tzset();
}

}  // namespace
