// The host's clock and the stamps of a CP/M directory: a stamp holds a local time to the minute
// and no zone, so, as cpmtools does, a host time is stamped as this machine's local time (TZ)
// shows it, and a stamp is read back as that local time.
#pragma once

#include <ctime>
#include <optional>

#include "stamps.h"

namespace host {

// The host is built over the core's types and calls.
using namespace disk;

// The local time of `t`, to the minute (the seconds dropped); none where the system cannot
// tell it.
std::optional<moment> local_moment(std::time_t t);
// The host time of the local time `m` at its first second: in the hour repeated when summer time
// ends the later of its two instants, as cpmcp -p takes it, and a time that the clock skips
// when summer time begins read as standard time; none where the system cannot tell it.
std::optional<std::time_t> host_time(const moment& m);

}  // namespace host
