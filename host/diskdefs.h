// The host's disk definitions: the diskdefs files read for -f NAME (./diskdefs, then the
// built-in formats, then /etc/cpmtools/diskdefs) and, for an image given without -f, the shaped
// definitions of ./diskdefs beside the built-in formats. It knows where those files are and
// reads them, where they are regular files; the disk core parses what they say.
#pragma once

#include <string_view>
#include <vector>

#include "detect.h"
#include "format.h"

namespace host {

// The host is built over the core's types and calls.
using namespace disk;

// The shaped definitions of ./diskdefs (shaped_formats), read once.
const std::vector<format>& local_formats();

// The formats an image given without -f may be found to be: the built-in ones and those of
// ./diskdefs (disk::detection_candidates of local_formats), made once.
const candidates& detection_candidates();

// -f NAME as disk::find_format looks it up in the text of ./diskdefs and of
// /etc/cpmtools/diskdefs, the second read only when the first and the built-ins lack the name.
format_result find_format(std::string_view name);

}  // namespace host
