/*
 * Converts between calendar moments and the stamps of a disk's directory, and uses them to list
 * files with dates and to prepare a new disk. A moment becomes days from 1970-01-01, then days
 * from the stamp's own day zero, with hour and minute in BCD; reading goes back the same way.
 * Listings take a file's times from its first entry's slot, read in the light of the label's
 * flags. The label entry is looked up afresh by each function that needs it.
 */
#include "stamps.h"

#include <algorithm>
#include <cstdio>

#include "report.h"
#include "writer.h"

namespace disk {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back (the civil
// calendar's arithmetic of eras of 400 years).
long long days_from_civil(long long y, int m, int d)
{
    // January and February count as months of the year before, so a leap day is the last day of
    // its year and shifts no month after it.
    y -= m <= 2;
    // Taking 399 off a negative year makes the division round down, so yoe stays within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // The day of a year that starts on 1 March: 1 March gives 0, 1 January gives (153 * 10 + 2) /
    // 5 + 1 - 1 = 306.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + doe - 719468;
}

void civil_from_days(long long z, int& y, int& m, int& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // The leap days are taken out before dividing by 365, else the last days of an era would fall
    // in a year too many: doe 146096 gives (146096 - 100 + 4 - 1) / 365 = 399, not 400.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Month 0 is March here, so 10 and 11 are January and February, and the next line gives them
    // back to the following calendar year.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Day 0 of a stamp: 1977-12-31, in days from 1970-01-01.
const long long stamp_day_zero = days_from_civil(first_stamp_year, 1, 1) - 1;

int days_in_month(int y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month indexes the table, so it must already be known to be 1 to 12.
    return m == 2 && leap ? 29 : days[m - 1];
}

int from_bcd(unsigned char b) { return (b >> 4) * 10 + (b & 0x0F); }
// 59 gives 5 << 4 | 9 = 0x59; n must be 0 to 99 to fit the two digits.
unsigned char to_bcd(int n) { return static_cast<unsigned char>((n / 10) << 4 | n % 10); }

// Only the last two digits are kept, so 1985 gives "85"; moment_text relies on this for the year.
std::string two(int n) { return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10); }

// The label entry of an os 3 disk: the first entry of user byte 0x20, as cpmtools finds it.
int label_index(const image& im)
{
    if (!label_kept(im.fmt)) return -1;
    for (int i = 0; i < im.fmt.maxdir; ++i)
        if (entry(im, i)[entry_user] == label_entry) return i;
    return -1;
}

// The raw offset of directory entry i of a disk of format f.
std::int64_t entry_offset(const format& f, int i)
{
    // The entry's sector is found first and its place in that sector after, since consecutive
    // logical sectors need not be adjacent in the raw view. With 16 entries a sector, entry 35 is
    // the fourth of the third directory sector.
    return f.sector_offset(f.system_sectors + i / f.entries_per_sector) + std::int64_t{i % f.entries_per_sector} * entry_bytes;
}

}  // namespace

std::optional<moment> read_stamp(const unsigned char* stamp)
{
    const int days = stamp[0] | stamp[1] << 8;
    // Day 0 means no stamp, and one unsound BCD byte discards the date as well.
    if (days == 0 || !bcd_sound(stamp[stamp_hour], 23) || !bcd_sound(stamp[stamp_minute], 59)) return std::nullopt;
    moment m{};
    civil_from_days(stamp_day_zero + days, m.year, m.month, m.day);
    m.hour = from_bcd(stamp[stamp_hour]);
    m.minute = from_bcd(stamp[stamp_minute]);
    return m;
}

bool write_stamp(const moment& m, unsigned char* stamp)
{
    // Cleared first, so that a refused moment leaves day 0, which read_stamp takes as no stamp.
    std::fill_n(stamp, stamp_bytes, 0);
    // The month is tested before days_in_month is called, which would otherwise index outside its
    // table.
    if (m.month < 1 || m.month > 12 || m.day < 1 || m.year < first_stamp_year || m.year > 9999 ||
        m.day > days_in_month(m.year, m.month) || m.hour < 0 || m.hour > 23 || m.minute < 0 || m.minute > 59)
        return false;
    const long long days = days_from_civil(m.year, m.month, m.day) - stamp_day_zero;
    if (days < 1 || days > last_stamp_day) return false;
    stamp[0] = static_cast<unsigned char>(days & 0xFF);
    stamp[1] = static_cast<unsigned char>(days >> 8);
    stamp[stamp_hour] = to_bcd(m.hour);
    stamp[stamp_minute] = to_bcd(m.minute);
    return true;
}

std::string moment_text(const moment& m)
{
    return two(m.year / 100) + two(m.year) + "-" + two(m.month) + "-" + two(m.day) + " " + two(m.hour) + ":" + two(m.minute);
}

stamp_pair make_stamps(const std::optional<moment>& created, const std::optional<moment>& updated)
{
    // A moment that is absent or refused leaves its half zero, so write_stamp's result need not be
    // looked at.
    stamp_pair s{};
    if (created) write_stamp(*created, s.data());
    if (updated) write_stamp(*updated, s.data() + stamp_bytes);
    return s;
}

stamp_pair host_file_stamps(const format& f, const std::optional<moment>& modified)
{
    return dates_kept(f) ? make_stamps(modified, modified) : stamp_pair{};
}

file_times times_of(const image& im, const file& f)
{
    if (!dates_kept(im.fmt) || f.entries.empty()) return {};
    // The entries are in entry-number order: the first has the lowest.
    const unsigned char* slot = stamp_slot(im, f.entries.front());
    if (!slot) return {};
    const int label = label_index(im);
    // The first stamp counts as a creation time if the disk has no label or its label has the
    // label_create bit; otherwise only the update time is given.
    const bool creation = label < 0 || (entry(im, label)[entry_ex] & label_create) != 0;
    return {creation ? read_stamp(slot) : std::nullopt, read_stamp(slot + stamp_bytes)};
}

std::optional<disk_label> read_label(const image& im)
{
    const int i = label_index(im);
    if (i < 0) return std::nullopt;
    const unsigned char* e = entry(im, i);
    std::string name;
    for (std::size_t k = 0; k < label_bytes; ++k) {
        // The top bit is dropped before the byte is judged, and an unsound byte shows as '?'.
        const unsigned char c = e[entry_name + k] & 0x7F;
        name += name_byte_sound(c) ? static_cast<char>(c) : '?';
    }
    // For a name all of blanks the search gives npos, and npos + 1 is 0, so the whole name goes.
    name.erase(name.find_last_not_of(' ') + 1);
    return disk_label{i, name, e[entry_ex], read_stamp(e + label_stamps), read_stamp(e + label_stamps + stamp_bytes)};
}

std::string dated_line(const listed_file& f, const file_times& t, bool creation)
{
    const std::string line = file_line(f), attributes = attribute_text(f);
    const std::optional<moment>& shown = creation ? t.created : t.updated;
    // The line must end with the attribute text: that is cut off, the date or equally wide blanks
    // put in, and the attributes added again, which keeps the columns aligned.
    std::string dated = line.substr(0, line.size() - attributes.size()) + "  " +
                        (shown ? moment_text(*shown) : std::string(moment_width, ' ')) + attributes;
    dated.erase(dated.find_last_not_of(' ') + 1);
    return dated;
}

std::string label_line(const disk_label& l)
{
    std::string line = "label " + l.name;
    if (l.created) line += "  created " + moment_text(*l.created);
    if (l.updated) line += "  updated " + moment_text(*l.updated);
    return line;
}

std::string dated_listing_text(const image& im, const listing& l, const std::vector<const file*>& picked, bool creation)
{
    std::string text;
    if (const std::optional<disk_label> label = read_label(im)) text += label_line(*label) + "\n";
    // Files are paired by position, so picked must be in the listing's order.
    for (std::size_t i = 0; i < l.files.size() && i < picked.size(); ++i)
        text += dated_line(l.files[i], times_of(im, *picked[i]), creation) + "\n";
    return text + summary_line(l) + "\n";
}

bool label_sound(std::string_view text)
{
    return text.size() <= label_bytes && std::all_of(text.begin(), text.end(), [](char c) {
               return name_byte_sound(static_cast<unsigned char>(c));
           });
}

std::string dating_refusal(const format& f, bool stamped, const char* label)
{
    // An empty answer means no objection, and a null label means that none was asked for.
    if (stamped && !dates_kept(f)) return no_stamps_message(f);
    if (label && !label_kept(f)) return no_label_message(f);
    if (label && !label_sound(label)) return label_message(label);
    return {};
}

std::string no_stamps_message(const format& f) { return "no time stamps on format " + f.name; }
std::string no_label_message(const format& f) { return "no label on format " + f.name; }
std::string label_message(std::string_view text)
{
    if (text.size() > label_bytes) return "label longer than " + std::to_string(label_bytes) + " bytes";
    return "bad label " + std::string(text);
}

void date_new_disk(const format& f, unsigned char* frame, bool stamped, const std::optional<std::string>& label,
                   const std::optional<moment>& now)
{
    if (stamped) {
        // The stamps entries of every four, as mkfs.cpm -t writes them: the user byte, and the
        // slots of the free entries left blank. mkfs.cpm writes the directory in whole tracks,
        // so the rest of its last track (free blocks) gets the same pattern.
        unsigned char stamps[entry_bytes];
        std::fill(std::begin(stamps), std::end(stamps), blank_byte);
        stamps[entry_user] = stamps_entry;
        const std::int64_t track_bytes = std::int64_t{f.sectrk} * f.seclen;
        // Rounded up to whole tracks: a 2048-byte directory on tracks of 4608 bytes gives 4608.
        const std::int64_t written = (std::int64_t{f.maxdir} * entry_bytes + track_bytes - 1) / track_bytes * track_bytes;
        // The cap keeps the pattern within the logical sectors on a small disk.
        const std::int64_t end = std::min(written / entry_bytes, (f.logical_sectors() - f.system_sectors) * f.entries_per_sector);
        // Entries 3, 7, 11 and so on: the last of every four.
        for (std::int64_t i = 3; i < end; i += 4)
            copy_to_frame(f.shape, frame, entry_offset(f, static_cast<int>(i)), stamps, sizeof stamps);
    }
    if (!label_kept(f)) return;
    unsigned char e[entry_bytes];
    fill_label(e);
    if (label) {
        std::fill_n(e + entry_name, label_bytes, ' ');
        // A longer label is cut here without notice; label_sound is the check that refuses it.
        for (std::size_t k = 0; k < label->size() && k < label_bytes; ++k) {
            const char c = (*label)[k];
            e[entry_name + k] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    }
    if (stamped) {
        // Without this bit times_of would give no creation times on a labelled disk.
        e[entry_ex] |= label_create;
        if (now) {
            write_stamp(*now, e + label_stamps);
            write_stamp(*now, e + label_stamps + stamp_bytes);
        }
    }
    copy_to_frame(f.shape, frame, label_offset(f), e, sizeof e);
}

}  // namespace disk
