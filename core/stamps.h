// Dates in a CP/M directory as plain values: the creation and update stamps of a file and the
// disk's label, read and written as cpmtools reads and writes them (cpm(5)), and the words a
// dated listing shows them with. The stamps are local time, as CP/M keeps them: no zone is
// stored, and none is applied here; a host that has a clock converts (localtime, mktime).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directory.h"
#include "format.h"
#include "reader.h"
#include "work.h"

namespace disk {

// Whether the format's directory holds dates as cpmtools reads them: os 3 and p2dos. A zsys
// disk keeps label and stamps entries as entries (format::stamps), but cpmtools reads no dates
// there and fsck.cpm takes a stamps entry for a bad user byte, so no program writes them there.
inline bool dates_kept(const format& f) { return f.os == os_kind::cpm3 || f.os == os_kind::p2dos; }
// Whether the format's system has a disk label (os 3).
inline bool label_kept(const format& f) { return f.os == os_kind::cpm3; }

// A moment to the minute, as a stamp holds it.
struct moment {
    int year, month, day, hour, minute;
    friend bool operator==(const moment&, const moment&) = default;
};

// A stamp's days count from 1 on 1978-01-01 in two bytes: the last it holds is day 65535.
inline constexpr int first_stamp_year = 1978, last_stamp_day = 65535;

// The moment of a stamp's 4 bytes (days, little-endian; hour and minute in BCD): none for day 0
// (no date: what a new entry's zero stamp holds) or an hour or minute that is no clock's.
std::optional<moment> read_stamp(const unsigned char* stamp);
// The 4 bytes of a stamp for `m` into `stamp`; false, and 4 zero bytes (no date), for a moment
// before 1978-01-01, past day 65535 (in 2157), or no real date or time.
bool write_stamp(const moment& m, unsigned char* stamp);
// "YYYY-MM-DD HH:MM".
std::string moment_text(const moment& m);
// The same number of spaces: where a listing has no date to show.
inline constexpr std::size_t moment_width = 16;

// A stamp slot's 8 bytes: `created` then `updated`, each zero where it is none or cannot be held.
using stamp_pair = std::array<unsigned char, stamp_slot_bytes>;
stamp_pair make_stamps(const std::optional<moment>& created, const std::optional<moment>& updated);
// The stamps a file stored from the host gets: where the format keeps dates, the host file's
// modification time `modified` (local, to the minute) as its creation and update time; zero, no
// date, where it keeps none, where the time is not known, or where a stamp cannot hold it.
stamp_pair host_file_stamps(const format& f, const std::optional<moment>& modified);

// The label's mode bits: the first stamp of each file is its creation (create) or last access
// (access) time, the second its update time; exists marks a label.
inline constexpr unsigned char label_create = 0x10, label_update = 0x20, label_access = 0x40;

// A file's dates as cpmtools reads them: the stamps of the entry with its lowest entry number,
// where the disk keeps dates (dates_kept) and the fourth entry of that entry's four is a stamps
// entry. The first stamp is the creation time where the disk has no label (p2dos, or os 3
// without one) or its label's mode turns on creation stamps; under a label whose mode does not
// (access stamps, or none) there is no creation time. The update time is read whatever the mode.
struct file_times {
    std::optional<moment> created, updated;
};
file_times times_of(const image& im, const file& f);

// The disk's label, on os 3: the first entry of user byte 0x20, its 11 name bytes (bit 7
// masked, padding spaces dropped, any byte outside 0x20-0x7E shown as '?'), its mode byte and
// its own two stamps.
struct disk_label {
    int entry;
    std::string name;
    unsigned char mode;
    std::optional<moment> created, updated;
};
std::optional<disk_label> read_label(const image& im);

// ---- imgdir -l and -c. ----

// A file's listing line (file_line) with a date between its size and its attribute words: its
// update time, or with `creation` its creation time, "YYYY-MM-DD HH:MM" after two spaces; spaces
// of the same width where it has none. A line ends with no spaces.
std::string dated_line(const listed_file& f, const file_times& t, bool creation);
// The label's line: "label NAME", then "  created YYYY-MM-DD HH:MM" and "  updated ..." for the
// stamps it has.
std::string label_line(const disk_label& l);
// imgdir -l's listing, each line with its end: the label's line where the disk has a label,
// then each file of `l` dated, then the summary line; `l` lists the files `picked` (list_selected),
// whose dates these are.
std::string dated_listing_text(const image& im, const listing& l, const std::vector<const file*>& picked, bool creation);

// ---- imgnew -t and -L. ----

// The most bytes of a label: the 11 bytes of a name and extension.
inline constexpr std::size_t label_bytes = 11;
// A label must be at most label_bytes bytes of 0x20-0x7E; it is kept upper-cased.
bool label_sound(std::string_view text);
// "no time stamps on format NAME", "no label on format NAME", "label longer than 11 bytes",
// "bad label TEXT".
std::string no_stamps_message(const format& f);
std::string no_label_message(const format& f);
std::string label_message(std::string_view text);
// Why a new disk of format `f` cannot have stamps (`stamped`) or the label `label` (null for
// none): one of the lines above, or "" where it can.
std::string dating_refusal(const format& f, bool stamped, const char* label);

// What mkfs.cpm -t and -L give a new disk's directory, over the frame of a blank disk of format
// `f` (new_disk): with `stamped` (the format must keep dates), a stamps entry in every fourth
// place (user byte 0x21, the rest 0xE5) and, on os 3, the label's mode turning on creation
// stamps, its own two stamps `now`; with a label text (os 3), that name upper-cased in the label.
void date_new_disk(const format& f, unsigned char* frame, bool stamped, const std::optional<std::string>& label,
                   const std::optional<moment>& now);

}  // namespace disk
