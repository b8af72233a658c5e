#include "platform/clock/LocalClock.h"

#include <ctime>

namespace platform::clock {

double LocalDays(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(when);
    const auto ms = duration_cast<milliseconds>(when - secs).count();
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm local{};
    localtime_r(&t, &local);
    // Days from 1899-12-30 to the local calendar date, then the time of day.
    const year_month_day date{year{local.tm_year + 1900},
                              month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    const auto epoch = sys_days{year{1899} / December / 30};
    const double dayCount = static_cast<double>((sys_days{date} - epoch).count());
    const double secOfDay =
        local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ms / 1000.0;
    return dayCount + secOfDay / 86400.0;
}

double LocalNowDays() { return LocalDays(std::chrono::system_clock::now()); }

}  // namespace platform::clock
