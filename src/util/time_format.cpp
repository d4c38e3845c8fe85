/*
 * Reads the system clock and writes time points as text, in local time or in UTC. Both forms share
 * one formatter of broken-down time, which leaves fraction and offset to its caller.
 */
#include "util/time_format.h"

#include <ctime>
#include <fmt/format.h>

namespace nokrem::util {
namespace {

// Written field by field rather than with strftime, whose output may follow the
// process locale: these texts go to peers and into files other programs read.
std::string date_and_time(const std::tm& tm) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

}  // namespace

std::int64_t now_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string local_timestamp(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return date_and_time(tm);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto ns_total = duration_cast<nanoseconds>(when.time_since_epoch()).count();
    auto secs = ns_total / 1'000'000'000;
    auto nanos = ns_total % 1'000'000'000;
    // Integer division rounds toward zero, so a time before 1970 can leave a negative remainder:
    // -1 ns gives 0 s and -1 ns, turned here into -1 s and 999,999,999 ns.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        secs -= 1;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string out = date_and_time(tm);
    if (nanos != 0) {
        // 500,000,000 ns is written ".500", 1,000 ns ".000001" and 1,500 ns ".000001500".
        if (nanos % 1'000'000 == 0)
            out += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            out += fmt::format(".{:06}", nanos / 1'000);
        else
            out += fmt::format(".{:09}", nanos);
    }
    return out + "+00:00";
}

}  // namespace nokrem::util
