// imgcheck: reads a D88 image and reports every problem it finds in the file, its track table,
// its sector headers and its CP/M directory, one line each. It never writes.
#include <algorithm>
#include <cstdio>
#include <string>

#include "check.h"
#include "detect.h"
#include "input.h"
#include "stdout.h"
#include "options.h"

namespace {

using disk::problem;
using disk::problem_kind;

std::string number(long n) { return std::to_string(n); }

std::string count(long n, const char* thing) { return number(n) + " " + thing + (n == 1 ? "" : "s"); }

std::string hex(long n)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02lX", n);
    return text;
}

std::string at_offset(long offset) { return " (offset " + number(offset) + ")"; }

std::string track(const problem& p) { return "track " + number(p.track) + (p.sided ? " side " + number(p.side) : ""); }
std::string sector(const problem& p) { return track(p) + " sector " + number(p.sector) + at_offset(p.offset); }
std::string record(const problem& p) { return track(p) + " record " + number(p.record) + at_offset(p.offset); }
std::string entry(const problem& p) { return "entry " + number(p.entry) + at_offset(p.offset); }

// The line that reports a problem.
std::string line(const problem& p)
{
    switch (p.kind) {
    case problem_kind::file_short:
        return "file: ends at offset " + number(p.offset) + ", " + number(p.expected - p.value) + " bytes short of " +
               number(p.expected);
    case problem_kind::file_long:
        return "file: " + std::string(p.offset + p.value >= static_cast<long>(disk::read_limit) ? "at least " : "") +
               number(p.value) + " bytes past the end of the image at offset " + number(p.offset);
    case problem_kind::size_field:
        return "header" + at_offset(p.offset) + ": disk size " + number(p.value) + ", not " + number(p.expected);
    case problem_kind::track_missing:
        return track(p) + ": no entry in the track table" + at_offset(disk::track_table_offset + 4L * (p.track * 2 + p.side));
    case problem_kind::track_in_header: return track(p) + ": at offset " + number(p.offset) + ", inside the header";
    case problem_kind::track_past_end:
        return track(p) + ": at offset " + number(p.offset) + ", runs past offset " + number(p.value) +
               ", where the image ends";
    case problem_kind::track_overlap:
        return track(p) + ": at offset " + number(p.offset) + ", overlaps track " + number(p.other) +
               (p.sided ? " side " + number(p.other_side) : "") +
               (p.value ? " and " + count(p.value, "more track") : "");
    case problem_kind::track_extra:
        return "track table" + at_offset(disk::track_table_offset + 4L * (p.track * 2 + p.side)) + ": entry " +
               number(p.offset) + " for track " + number(p.track) + " side " + number(p.side) +
               ", which the disk does not have";
    case problem_kind::sector_cylinder:
        return sector(p) + ": cylinder " + number(p.value) + ", not " + number(p.expected);
    case problem_kind::sector_head: return sector(p) + ": head " + number(p.value) + ", not " + number(p.expected);
    case problem_kind::sector_number:
        return record(p) + ": sector number " + number(p.value) + ", not 1-" + number(p.expected);
    case problem_kind::sector_repeated:
        return record(p) + ": sector number " + number(p.value) + ", as record " + number(p.other);
    case problem_kind::sector_missing: return track(p) + ": no sector " + number(p.sector);
    case problem_kind::sector_size_code:
        return sector(p) + ": size code " + number(p.value) + ", not " + number(p.expected);
    case problem_kind::sector_count:
        return sector(p) + ": sector count " + number(p.value) + ", not " + number(p.expected);
    case problem_kind::sector_data_size:
        return sector(p) + ": data size " + number(p.value) + ", not " + number(p.expected);
    case problem_kind::sector_deleted: return sector(p) + ": deleted-data mark " + hex(p.value);
    case problem_kind::sector_status: return sector(p) + ": error status " + hex(p.value);
    case problem_kind::sector_more: return track(p) + ": " + count(p.value, "more problem") + " in its sector headers";
    case problem_kind::entry_user: return entry(p) + ": user byte " + hex(p.value) + ", not 0-15 or 0xE5";
    case problem_kind::entry_name:
        return entry(p) + ": name byte " + number(p.other) + " is " + hex(p.value) + ", outside 0x20-0x7E" +
               (p.value & 0x80 ? " once bit 7 is masked" : "");
    case problem_kind::entry_record_count: return entry(p) + ": record count " + number(p.value) + ", above 128";
    case problem_kind::entry_record_count_short:
        return entry(p) + ": record count " + number(p.value) + ", below " + number(p.expected) + " before the file's last entry";
    case problem_kind::entry_name_reserved:
        return entry(p) + ": name byte " + number(p.other) + " is " + hex(p.value) + ", '" +
               static_cast<char>(p.value & 0x7F) + "'" + (p.value & 0x80 ? " once bit 7 is masked" : "") +
               ", which no name holds";
    case problem_kind::entry_name_blank: return entry(p) + ": name of spaces only";
    case problem_kind::stamp_time:
        return entry(p) + ": " + (p.other < 0 ? "label's " : "time stamp of entry " + number(p.other) + ": ") +
               (p.sector == 0 ? "creation " : "modification ") + (p.expected == 23 ? "hour " : "minute ") +
               hex(p.value) + ", not 00-" + number(p.expected) + " in BCD";
    case problem_kind::entry_byte_count:
        return entry(p) + ": last record byte count " + number(p.value) + ", above 128";
    case problem_kind::entry_block:
        return entry(p) + ": block " + number(p.block) + ", not " + number(p.value) + "-" + number(p.expected);
    case problem_kind::entry_block_count:
        return entry(p) + ": lists " + count(p.value, "block") + "; " + count(p.records, "record") +
               (p.records == 1 ? " needs " : " need ") + number(p.expected);
    case problem_kind::block_twice:
        return "block " + number(p.block) + ": claimed " +
               (p.entry == p.other ? "twice by entry " + number(p.entry)
                                   : "by entry " + number(p.entry) + " and entry " + number(p.other));
    case problem_kind::entry_number_missing:
        return "file " + p.file + ": " +
               (p.value == p.expected ? "entry number " + number(p.value)
                                      : "entry numbers " + number(p.value) + "-" + number(p.expected)) +
               " missing";
    case problem_kind::entry_number_repeated:
        return "file " + p.file + ": entry number " + number(p.value) + " in entry " + number(p.entry) +
               " and entry " + number(p.other);
    }
    return {};
}

// The problems a line stands for: one, or those it counts and does not list.
std::size_t problems_in(const problem& p)
{
    if (p.kind == problem_kind::sector_more) return static_cast<std::size_t>(p.value);
    if (p.kind == problem_kind::track_overlap) return 1 + static_cast<std::size_t>(p.value);
    return 1;
}

disk::image image;

// Checks disk k (0 first) of the file and prints its problem lines, those of disk 2 and later
// saying which disk; adds their number to `count`. False after saying why the disk could not
// be checked.
bool check_disk(disk::image_file& file, std::size_t k, const disk::format* named, const char* path, std::size_t& count)
{
    if (!file.read(k, image)) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    const std::size_t length = file.disks()[k].length;
    const disk::format* format = named ? named : disk::detect_format(image, std::min(length, image.bytes.size()), disk::open_for::checking, disk::detection_candidates());
    if (!format) {
        std::fprintf(stderr, "unknown format %s\n", path);
        return false;
    }
    const std::string which = k == 0 ? "" : "disk " + std::to_string(k + 1) + ": ";
    const std::vector<problem> problems = disk::check_image(image, length, *format);
    for (const problem& p : problems) {
        std::printf("%s%s\n", which.c_str(), line(p).c_str());
        count += problems_in(p);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: imgcheck [-f format] [-d disk] image.d88";
    if (const auto info = disk::info_option(argc, argv, "imgcheck", usage,
                                            "Reports every problem in a D88 image and its CP/M directory: in every disk\n"
                                            "of a file that holds several, or in disk N with -d N.\n"
                                            "  -f FORMAT  the image's format (as cpmtools names it; default: the one it is)\n"
                                            "  -d N       only disk N of a file that holds several, from 1")) {
        return disk::print_info(*info);
    }
    disk::options o;
    int wanted = 1;
    if (!disk::parse_options(argc, argv, "", "fd", o) || argc - o.first != 1) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    if ((wanted = disk::disk_number(o['d'])) == 0) {
        std::fprintf(stderr, "%s\n", disk::bad_disk_message(o['d']).c_str());
        return 2;
    }
    const disk::format_choice fmt = disk::choose_format(o['f']);
    if (!fmt.problem.empty()) {
        std::fprintf(stderr, "%s\n", fmt.problem.c_str());
        return 2;
    }
    const char* path = argv[o.first];
    disk::image_file file;
    if (const disk::read_status s = file.open(path); s != disk::read_status::ok) {
        std::fprintf(stderr, "%s %s\n", disk::read_problem(s), path);
        return 2;
    }
    const std::size_t disks = file.disks().size();
    if (o['d'] && static_cast<std::size_t>(wanted) > disks) {
        std::fprintf(stderr, "%s\n", disk::no_disk_message(wanted, path).c_str());
        return 2;
    }
    // Every disk of the file, or the one named.
    disk::use_standard_output();
    std::size_t count = 0;
    for (std::size_t k = o['d'] ? wanted - 1 : 0; k < (o['d'] ? static_cast<std::size_t>(wanted) : disks); ++k)
        if (!check_disk(file, k, fmt.get(), path, count)) return 2;
    if (count == 0)
        std::printf("%s: clean\n", path);
    else
        std::printf("%s: %zu problem%s\n", path, count, count == 1 ? "" : "s");
    // A report that did not reach its reader says nothing: that is no run.
    if (!disk::standard_output_written()) return 2;
    return count == 0 ? 0 : 1;
}
