#include "clock.h"

namespace disk {

std::optional<moment> local_moment(std::time_t t)
{
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    return moment{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

std::optional<std::time_t> host_time(const moment& m)
{
    std::tm tm{};
    tm.tm_year = m.year - 1900;
    tm.tm_mon = m.month - 1;
    tm.tm_mday = m.day;
    tm.tm_hour = m.hour;
    tm.tm_min = m.minute;
    tm.tm_isdst = -1;  // whether summer time was kept then, as the zone's rules say
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

}  // namespace disk
