// The local wall-clock time as a day count since 30 December 1899 with the
// time of day as its fraction, the form in which stored dates are kept.
// Any thread.
#pragma once

#include <chrono>

namespace platform::clock {

// The local time now.
double LocalNowDays();
// The local time of a moment.
double LocalDays(std::chrono::system_clock::time_point when);

}  // namespace platform::clock
