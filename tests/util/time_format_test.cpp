/*
 * Compares the texts of rfc3339_utc and local_timestamp for fixed points in time with literals,
 * also under each of the test locales. Tests that call local_timestamp set the time zone to UTC
 * first, so the wanted text does not depend on the machine.
 */
#include <gtest/gtest.h>

#include "support/locale_scope.h"
#include "util/time_format.h"

using namespace std::chrono;
using nokrem::util::rfc3339_utc;

TEST(TimeFormat, Rfc3339UsesTheFewestFractionDigitsThatAreExact) {
    auto base = sys_days{year{2025} / 1 / 31} + hours{8} + minutes{5} + seconds{9};
    struct Case { nanoseconds extra; std::string_view want; };
    // The fraction grows three digits at a time: 250ms gives .250, and 123456700ns takes all nine
    // digits although its last two are zero.
    for (auto [extra, want] : std::initializer_list<Case>{
             {0ns, "2025-01-31T08:05:09+00:00"},
             {250ms, "2025-01-31T08:05:09.250+00:00"},
             {123456us, "2025-01-31T08:05:09.123456+00:00"},
             {123456700ns, "2025-01-31T08:05:09.123456700+00:00"},
             {1ns, "2025-01-31T08:05:09.000000001+00:00"}}) {
        SCOPED_TRACE(want);
        EXPECT_EQ(rfc3339_utc(time_point_cast<system_clock::duration>(base + extra)), want);
    }
}

TEST(TimeFormat, LocalTimestampHasNoFractionOrOffset) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The 999ms must be cut off, not rounded: rounding up would give 23:59:59.
    auto when = sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{58} + milliseconds{999};
    EXPECT_EQ(nokrem::util::local_timestamp(time_point_cast<system_clock::duration>(when)), "2024-02-29T23:59:58");
}

TEST(TimeFormat, TextsAreTheSameInEveryLocale) {
    setenv("TZ", "UTC", 1);
    tzset();
    const auto when = time_point_cast<system_clock::duration>(sys_days{year{2026} / 12 / 17} + hours{9} + 5ms);
    for (const char* locale : nokrem::test::TEST_LOCALES) {
        SCOPED_TRACE(locale);
        nokrem::test::LocaleScope scope(locale);
        EXPECT_EQ(rfc3339_utc(when), "2026-12-17T09:00:00.005+00:00");
        EXPECT_EQ(nokrem::util::local_timestamp(when), "2026-12-17T09:00:00");
    }
}
