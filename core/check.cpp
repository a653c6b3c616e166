#include "check.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "containers.h"
#include "directory.h"

namespace disk {

namespace {

using problems = std::vector<problem>;

// Checks the two time stamps at `stamps`, in entry `holder`, of entry `dated` (-1: the
// holder's own, a label's): each hour and minute a BCD number of a clock.
void check_stamps(const image& im, int holder, int dated, const unsigned char* stamps, problems& out)
{
    const std::int64_t offset = entry(im, holder) - im.bytes.data();
    for (int k = 0; k < 2; ++k) {
        const unsigned char* stamp = stamps + k * stamp_bytes;
        for (const auto& [at, highest] : {std::pair{stamp_hour, 23}, std::pair{stamp_minute, 59}})
            if (!bcd_sound(stamp[at], highest))
                out.push_back({.kind = problem_kind::stamp_time, .offset = offset, .sector = k, .entry = holder,
                               .other = dated, .value = stamp[at], .expected = highest});
    }
}

// The mode of a label `e` (entry `i`) against the directory: creation and access stamps both
// turned on, or stamps turned on in a directory whose fourth entries are not all stamps entries.
void check_label_mode(const image& im, int i, const unsigned char* e, problems& out)
{
    constexpr unsigned char creation = 0x10, update = 0x20, access = 0x40;
    const std::int64_t offset = e - im.bytes.data();
    const unsigned char mode = e[entry_ex];
    if ((mode & creation) && (mode & access))
        out.push_back({.kind = problem_kind::label_stamps_both, .offset = offset, .entry = i, .value = mode});
    if (!(mode & (creation | update | access))) return;
    int first = -1, missing = 0;
    for (int k = 3; k < im.fmt.maxdir; k += 4)
        if (entry(im, k)[entry_user] != stamps_entry) {
            if (first < 0) first = k;
            ++missing;
        }
    if (missing > 0)
        out.push_back({.kind = problem_kind::label_stamps_missing, .offset = offset, .entry = i, .other = first,
                       .value = mode, .expected = missing});
}

void check_entries(const image& im, problems& out)
{
    const format& f = im.fmt;
    std::vector<int> owner(static_cast<std::size_t>(f.blocks), -1);
    for (int i = 0; i < f.maxdir; ++i) {
        const unsigned char* e = entry(im, i);
        const std::int64_t offset = e - im.bytes.data();
        const int user = e[entry_user];
        if (user == label_entry && kept_entry(f, e)) check_stamps(im, i, -1, e + label_stamps, out);
        if (user == label_entry && f.os == os_kind::cpm3) check_label_mode(im, i, e, out);
        if (user == stamps_entry && kept_entry(f, e) && (i & 3) != 3)
            out.push_back({.kind = problem_kind::stamps_misplaced, .offset = offset, .entry = i});
        if (user == free_entry || kept_entry(f, e)) continue;
        if (user >= users) {
            out.push_back({.kind = problem_kind::entry_user, .offset = offset, .entry = i, .value = user});
            continue;
        }
        // Users 16-31 are files; a system that knows only 0-15 does not read them.
        if (user >= cpm_users && !all_users(f))
            out.push_back({.kind = problem_kind::entry_user, .offset = offset, .entry = i, .value = user});
        for (int j = entry_name; j < entry_ex; ++j) {
            const problem_kind kind = !name_byte_sound(e[j] & 0x7F)      ? problem_kind::entry_name
                                      : name_byte_reserved(e[j] & 0x7F) ? problem_kind::entry_name_reserved
                                                                          : problem_kind::entry_user;
            if (kind == problem_kind::entry_user) continue;
            out.push_back({.kind = kind, .offset = offset, .entry = i, .other = j, .value = e[j]});
            break;
        }
        if (name_blank(e)) out.push_back({.kind = problem_kind::entry_name_blank, .offset = offset, .entry = i});
        if (record_count_bad(e)) out.push_back({.kind = problem_kind::entry_record_count, .offset = offset, .entry = i, .value = e[entry_rc]});
        if (byte_count_bad(e)) out.push_back({.kind = problem_kind::entry_byte_count, .offset = offset, .entry = i, .value = e[entry_s1]});
        if (const unsigned char* slot = stamp_slot(im, i)) check_stamps(im, i | 3, i, slot, out);
        for (int j = 0; j < f.blocks_per_entry; ++j) {
            const int b = block_slot(f, e, j);
            if (block_number_bad(f, b)) {
                out.push_back({.kind = problem_kind::entry_block, .offset = offset, .entry = i, .block = b,
                               .value = f.dir_blocks, .expected = f.blocks - 1});
            } else if (b != 0) {
                if (owner[b] >= 0) out.push_back({.kind = problem_kind::block_twice, .entry = owner[b], .other = i, .block = b});
                else owner[b] = i;
            }
        }
    }
}

void check_files(const image& im, problems& out)
{
    const format& f = im.fmt;
    for (const file& file : read_directory(im).files) {
        const entry_numbering numbering = number_entries(im, file);
        for (const number_gap& gap : numbering.gaps)
            out.push_back({.kind = problem_kind::entry_number_missing, .value = gap.first, .expected = gap.last, .file = label(file)});
        for (const number_twice& twice : numbering.repeats)
            out.push_back({.kind = problem_kind::entry_number_repeated, .entry = twice.first, .other = twice.second,
                           .value = twice.number, .file = label(file)});
        const int highest = entry_number(f, entry(im, file.entries.back()));
        for (int i : file.entries) {
            const unsigned char* e = entry(im, i);
            // With an RC above 128 the records, and so the blocks they need, are not known.
            if (record_count_bad(e)) continue;
            if (record_count_short(f, e, entry_number(f, e) == highest))
                out.push_back({.kind = problem_kind::entry_record_count_short, .offset = e - im.bytes.data(), .entry = i,
                               .value = e[entry_rc], .expected = full_record_count(f)});
            const int records = held_records(f, e, entry_number(f, e) == highest);
            if (const int listed = listed_blocks(f, e); listed != blocks_for(f, records))
                out.push_back({.kind = problem_kind::entry_block_count, .offset = e - im.bytes.data(), .entry = i,
                               .value = listed, .expected = blocks_for(f, records), .records = records});
        }
    }
}

// Whether every sector of the directory can be found.
bool directory_found(const image& im)
{
    const format& f = im.fmt;
    const std::int64_t sectors = (std::int64_t{f.maxdir} + f.entries_per_sector - 1) / f.entries_per_sector;
    for (std::int64_t n = 0; n < sectors; ++n)
        if (!logical_sector(im, f.system_sectors + n)) return false;
    return true;
}

}  // namespace

std::vector<problem> check_directory(const image& im)
{
    problems out;
    check_entries(im, out);
    check_files(im, out);
    return out;
}

namespace {

// Each container's checks of its own problems, by its row's name (containers.h): they append to `out`
// the problems a checker reports of an image of `size` bytes (held in im.bytes as far as
// im.size) under format `f`, and index what they can of the image (index_what_fits).
struct container_check {
    std::string_view kind;
    void (*check)(image& im, std::size_t size, const format& f, std::vector<problem>& out);
};
constexpr container_check container_checks[] = {
    {"d88", d88_check},
};

}  // namespace

std::vector<problem> check_image(image& im, std::size_t size, const format& f)
{
    // What is not in the buffer reads as zero bytes, so that a short file is checked as far as
    // it goes; a file longer than the buffer is counted, and its tracks looked for in the buffer.
    if (im.bytes.size() < least_disk_bytes()) im.bytes.resize(least_disk_bytes());
    const std::size_t held = std::min(size, im.bytes.size());
    std::fill(im.bytes.begin() + static_cast<std::int64_t>(held), im.bytes.end(), 0);
    im.size = held;
    im.fmt = f;
    problems out;
    // The container's problems (its frame, its tables, its sectors' IDs), and what can be read
    // of the image indexed.
    const container& kind = container_of(im.bytes.data(), held);
    bool checked = false;
    for (const container_check& c : container_checks)
        if (c.kind == kind.name) {
            c.check(im, size, f, out);
            checked = true;
        }
    if (!checked) index_what_fits(im, held, f);
    if (directory_found(im)) {
        check_entries(im, out);
        check_files(im, out);
    }
    return out;
}

}  // namespace disk
