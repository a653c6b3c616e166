#include "clock.h"

#include <algorithm>

namespace host {

std::optional<moment> local_moment(std::time_t t)
{
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    return moment{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

std::optional<std::time_t> host_time(const moment& m)
{
    // The instant of m read as standard time and as summer time: in the zone's rules one of them
    // shows m again (both in the hour repeated when summer time ends, neither in the one skipped
    // when it begins). Of those that do the later, as cpmcp -p takes it; where none does, the
    // later of the two, as cpmcp -p takes a time the clock skipped (in Berlin 02:30 as 03:30 CEST).
    std::optional<std::time_t> shown, any;
    for (const int summer : {0, 1}) {
        std::tm tm{};
        tm.tm_year = m.year - 1900;
        tm.tm_mon = m.month - 1;
        tm.tm_mday = m.day;
        tm.tm_hour = m.hour;
        tm.tm_min = m.minute;
        tm.tm_isdst = summer;
        const std::time_t t = std::mktime(&tm);
        if (t == static_cast<std::time_t>(-1)) continue;
        any = any ? std::max(*any, t) : t;
        if (local_moment(t) == m) shown = shown ? std::max(*shown, t) : t;
    }
    return shown ? shown : any;
}

}  // namespace host
