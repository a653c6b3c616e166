/*
 * Turns what other code finds out about a disk image into text for the user: lines of check
 * results, file listings, a block map and refusal messages. report_disk settles on a format, runs
 * check_image under it and sends the problems it keeps through problem_line for the wording and
 * problems_in for the tally. listing_text and map_lines lay out a listing and a catalog, while the
 * refusal functions turn a status into one message, or into empty text when there is nothing to
 * refuse. No state is kept between calls. Single lines come back without a newline; only
 * report_disk's text and listing_text end their lines with one.
 */
#include "report.h"

#include "writer.h"

#include <algorithm>
#include <cstdint>

namespace disk {

namespace {

// Text right-aligned (or left-aligned) in a field at least `width` wide, as printf pads it.
std::string right(std::string text, std::size_t width) { return text.size() < width ? std::string(width - text.size(), ' ') + text : text; }
// The length is tested before the subtraction because sizes are unsigned: for a text longer than
// the field, width - text.size() would wrap round to a huge count of spaces. Such a text is kept
// whole and pushes the rest of the line to the right.
std::string left(std::string text, std::size_t width) { return text.size() < width ? text + std::string(width - text.size(), ' ') : text; }

std::string number(std::int64_t n) { return std::to_string(n); }

// The plural is made by adding an "s" at the very end, so `thing` must be a phrase whose last word
// takes one: "more track" with 2 gives "2 more tracks". Zero takes the plural too.
std::string count(std::int64_t n, const char* thing) { return number(n) + " " + thing + (n == 1 ? "" : "s"); }

// Digits are taken from the low end and put in front, until nothing is left and there are at least
// two. 5 gives '5', then '0' because the text is still one digit long, so "0x05". A negative value
// ends after two digits, since only the length test keeps the loop going for it.
std::string hex(std::int64_t n)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (; n > 0 || text.size() < 2; n >>= 4) text.insert(text.begin(), digits[n & 0xF]);
    return "0x" + text;
}

// A negative offset stands for "no place to name" and adds nothing to the line; 0 is a real offset
// and is printed. report_disk relies on this to leave offsets out.
std::string at_offset(std::int64_t offset) { return offset < 0 ? "" : " (offset " + number(offset) + ")"; }

// The side is named only where the problem is marked as sided. The helpers below build on this one
// and put the offset last, so that the caller's colon follows it, as in "track 3 side 1 sector 5
// (offset 1234)".
std::string track(const problem& p) { return "track " + number(p.track) + (p.sided ? " side " + number(p.side) : ""); }
std::string sector(const problem& p) { return track(p) + " sector " + number(p.sector) + at_offset(p.offset); }
std::string record(const problem& p) { return track(p) + " record " + number(p.record) + at_offset(p.offset); }
std::string entry(const problem& p) { return "entry " + number(p.entry) + at_offset(p.offset); }

}  // namespace

// The wording for one problem. The fields of a problem change meaning with its kind: `value` is
// mostly what was found and `expected` what belongs there, but they can also be the two ends of a
// range or plain counts, and `other` can be a track, a record, an entry or a byte's position. Code
// that fills in a problem has to agree with the case that prints it here.
std::string problem_line(const problem& p)
{
    switch (p.kind) {
    case problem_kind::file_short:
        // `value` is the length there is and `expected` the length needed: 900 against 1000 reads
        // "100 bytes short of 1000".
        return "file: ends at offset " + number(p.offset) + ", " + number(p.expected - p.value) + " bytes short of " +
               number(p.expected);
    case problem_kind::file_long:
        // Where the bytes counted reach max_image_bytes, the file may go on beyond them, so the
        // count is given as a lower bound.
        return "file: " + std::string(p.offset + p.value >= max_image_bytes ? "at least " : "") +
               number(p.value) + " bytes past the end of the image at offset " + number(p.offset);
    case problem_kind::size_field:
        return "header" + at_offset(p.offset) + ": disk size " + number(p.value) + ", not " + number(p.expected);
    case problem_kind::track_missing:
        // The place named is that of the track's entry in the table, worked out from track and
        // side and not taken from p.offset. Entries are four bytes long, two to a track with side
        // 0 first: track 3 side 1 is entry 7, 28 bytes into the table.
        return track(p) + ": no entry in the track table" + at_offset(track_table_offset + std::int64_t{4} * (p.track * 2 + p.side));
    case problem_kind::track_in_header: return track(p) + ": at offset " + number(p.offset) + ", inside the header";
    case problem_kind::track_past_end:
        return track(p) + ": at offset " + number(p.offset) + ", runs past offset " + number(p.value) +
               ", where the image ends";
    case problem_kind::track_overlap:
        // Only one of the overlapped tracks is named; `value` counts the further ones and adds
        // nothing when 0. With 2 the line ends in "and 2 more tracks", and problems_in counts
        // three problems for it.
        return track(p) + ": at offset " + number(p.offset) + ", overlaps track " + number(p.other) +
               (p.sided ? " side " + number(p.other_side) : "") +
               (p.value ? " and " + count(p.value, "more track") : "");
    case problem_kind::track_extra:
        // Here p.offset is the content of the table entry, not a place in the file; the place in
        // brackets is worked out from track and side as for a missing track.
        return "track table" + at_offset(track_table_offset + std::int64_t{4} * (p.track * 2 + p.side)) + ": entry " +
               number(p.offset) + " for track " + number(p.track) + " side " + number(p.side) +
               ", which the disk does not have";
    case problem_kind::sector_cylinder:
        return sector(p) + ": cylinder " + number(p.value) + ", not " + number(p.expected);
    case problem_kind::side_head:
        return "side " + number(p.side) + ": head " + number(p.value) + " in every sector header, not " + number(p.expected);
    case problem_kind::sector_head: return sector(p) + ": head " + number(p.value) + ", not " + number(p.expected);
    case problem_kind::sector_number:
        // The sector is named by its record, its place on the track, because its number is the
        // very thing in question. `other` and `expected` are the lowest and highest numbers
        // allowed.
        return record(p) + ": sector number " + number(p.value) + ", not " + number(p.other) + "-" + number(p.expected);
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
        // `value` is the byte as stored, bit 7 included, while the range applies to the low seven
        // bits. 0xFF is therefore reported as outside the range "once bit 7 is masked", being 0x7F
        // without that bit.
        return entry(p) + ": name byte " + number(p.other) + " is " + hex(p.value) + ", outside 0x20-0x7E" +
               (p.value & 0x80 ? " once bit 7 is masked" : "");
    case problem_kind::entry_record_count: return entry(p) + ": record count " + number(p.value) + ", above 128";
    case problem_kind::entry_record_count_short:
        return entry(p) + ": record count " + number(p.value) + ", below " + number(p.expected) + " before the file's last entry";
    case problem_kind::entry_name_reserved:
        // The character is shown without bit 7, so that 0xBA appears as ':' (0x3A) and not as a
        // byte outside ASCII.
        return entry(p) + ": name byte " + number(p.other) + " is " + hex(p.value) + ", '" +
               static_cast<char>(p.value & 0x7F) + "'" + (p.value & 0x80 ? " once bit 7 is masked" : "") +
               ", which no name holds";
    case problem_kind::entry_name_blank: return entry(p) + ": name of spaces only";
    case problem_kind::stamp_time:
        // Three fields choose the words: a negative `other` means the label's own stamp, `sector`
        // 0 means creation and otherwise modification, and `expected` 23 means the hour and
        // otherwise the minute. The value is printed in hex because the hex digits of a BCD byte
        // are its decimal digits: 0x25 against 23 reads "hour 0x25, not 00-23 in BCD".
        return entry(p) + ": " + (p.other < 0 ? "label's " : "time stamp of entry " + number(p.other) + ": ") +
               (p.sector == 0 ? "creation " : "modification ") + (p.expected == 23 ? "hour " : "minute ") +
               hex(p.value) + ", not 00-" + number(p.expected) + " in BCD";
    case problem_kind::stamps_misplaced:
        return entry(p) + ": time stamps entry out of place, not the fourth of its four entries";
    case problem_kind::label_stamps_both:
        return entry(p) + ": label's mode " + hex(p.value) + " turns on both creation and access stamps";
    case problem_kind::label_stamps_missing:
        // `expected` is the number of fourth entries without stamps and `other` the first of them,
        // which is the only one named.
        return entry(p) + ": label's mode " + hex(p.value) + " turns on time stamps, but " + number(p.expected) +
               (p.expected == 1 ? " fourth entry holds no stamps (entry " : " fourth entries hold no stamps (the first, entry ") +
               number(p.other) + ")";
    case problem_kind::entry_byte_count:
        return entry(p) + ": last record byte count " + number(p.value) + ", above 128";
    case problem_kind::entry_block:
        return entry(p) + ": block " + number(p.block) + ", not " + number(p.value) + "-" + number(p.expected);
    case problem_kind::entry_block_count:
        return entry(p) + ": lists " + count(p.value, "block") + "; " + count(p.records, "record") +
               (p.records == 1 ? " needs " : " need ") + number(p.expected);
    case problem_kind::block_twice:
        // `entry` and `other` are equal when a single entry lists the same block twice.
        return "block " + number(p.block) + ": claimed " +
               (p.entry == p.other ? "twice by entry " + number(p.entry)
                                   : "by entry " + number(p.entry) + " and entry " + number(p.other));
    case problem_kind::entry_number_missing:
        // `value` and `expected` are the first and last missing numbers, both included; a gap of
        // one number is printed as that number alone.
        return "file " + p.file + ": " +
               (p.value == p.expected ? "entry number " + number(p.value)
                                      : "entry numbers " + number(p.value) + "-" + number(p.expected)) +
               " missing";
    case problem_kind::entry_number_repeated:
        return "file " + p.file + ": entry number " + number(p.value) + " in entry " + number(p.entry) +
               " and entry " + number(p.other);
    }
    // Each case above returns, so only a kind without a case gets here and yields an empty line.
    // With no default in the switch, compilers can warn when a new kind is added without its
    // wording.
    return {};
}

// How many problems one line stands for. The kinds that sum up several in one line must be counted
// here just as problem_line words them, or the total at the end of the report disagrees with the
// lines.
std::size_t problems_in(const problem& p)
{
    if (p.kind == problem_kind::sector_more) return static_cast<std::size_t>(p.value);
    if (p.kind == problem_kind::track_overlap) return 1 + static_cast<std::size_t>(p.value);
    return 1;
}


// The parameter `count` hides the helper of the same name, which is why the plural is spelled out
// here.
std::string report_end(const std::string& name, std::size_t count)
{
    if (count == 0) return name + ": clean";
    return name + ": " + std::to_string(count) + " problem" + (count == 1 ? "" : "s");
}

// Checks disk `k` (from 0) of a file under the format `named`, or, when that is null, under the
// one detect_format picks from `among`. Without a format the report comes back with `checked` left
// unset and no lines: `refusal` is several_formats if detection left any in `fitting`, and
// otherwise keeps its initial value. `offsets` is false for an image decoded from another
// container, whose offsets mean nothing in the user's file.
disk_report report_disk(image& im, std::size_t length, std::size_t k, const format* named, const candidates& among,
                        bool offsets)
{
    disk_report r;
    // `length` can exceed the bytes held in the image, so detection is limited to those;
    // check_image below gets the full length. With a named format detection does not run, and
    // `fitting` stays empty.
    const format* f = named ? named : detect_format(im, std::min(length, im.bytes.size()), open_for::checking, among, &r.fitting);
    if (!f) {
        if (!r.fitting.empty()) r.refusal = open_result::several_formats;
        return r;
    }
    r.checked = true;
    r.checked_under = f;
    // Disk 1 is the file's only disk or its first; the lines of the others say which they are.
    const std::string which = k == 0 ? "" : "disk " + std::to_string(k + 1) + ": ";
    r.found = check_image(im, length, *f);
    if (!offsets) {
        // A store's frame is made whole by the decoder: what its checks find of the frame (the
        // length, the size field, a table entry) are the store's, not the file's, but for a
        // track the file lacks; no line names an offset.
        std::vector<problem> kept;
        for (const problem& p : r.found) {
            switch (p.kind) {
            // This `continue` belongs to the loop, not the switch: the problem is neither kept,
            // printed nor counted. The `break` of the default leaves only the switch and goes on
            // to keep it.
            case problem_kind::file_short: case problem_kind::file_long: case problem_kind::size_field:
            case problem_kind::track_extra: case problem_kind::track_in_header: case problem_kind::track_past_end:
            case problem_kind::track_overlap: continue;
            default: break;
            }
            kept.push_back(p);
            // A missing track is worded here because problem_line works out a table offset for it
            // from track and side, which clearing p.offset would not remove.
            const std::string line = p.kind == problem_kind::track_missing ? track(p) + ": not in the file" : [&] {
                problem shown = p;
                // The offset is cleared in a copy, so the problem saved in `kept` still has its
                // own.
                shown.offset = -1;
                return problem_line(shown);
            }();
            r.text += which + line + "\n";
            r.problems += problems_in(p);
        }
        // The filtered list replaces the full one, so that `found`, `text` and `problems` tell of
        // the same problems.
        r.found = std::move(kept);
        return r;
    }
    for (const problem& p : r.found) {
        r.text += which + problem_line(p) + "\n";
        r.problems += problems_in(p);
    }
    return r;
}

// The name's 12 columns fit eight characters, a dot and a type of three. A wider value is not cut
// but moves the columns after it.
std::string file_line(const listed_file& f)
{
    std::string line = right(std::to_string(f.user), 2) + ":" + left(f.name, 12) + " " + right(std::to_string(f.bytes), 8) +
                       " " + right(std::to_string(f.kib), 4) + "K";
    return line + attribute_text(f);
}

// Each mark brings its own leading space, so the text can be added straight to a line and is empty
// for a file without marks.
std::string attribute_text(const listed_file& f)
{
    std::string text;
    if (f.read_only) text += " R/O";
    if (f.system) text += " SYS";
    if (f.archived) text += " ARC";
    if (f.damaged) text += " DAMAGED";
    if (f.bad_sector) text += " BAD-SECTOR";
    // Bit k of f_attributes stands for attribute F(k + 1): a value of 3 gives " F1 F2".
    for (int k = 0; k < f_attribute_bytes; ++k)
        if (f.f_attributes >> k & 1u) text += " F" + std::to_string(k + 1);
    return text;
}

std::string summary_line(const listing& l)
{
    return std::to_string(l.file_count) + " file" + (l.file_count == 1 ? "" : "s") + ", " + std::to_string(l.used_kib) +
           "K used, " + std::to_string(l.free_kib) + "K free, " + std::to_string(l.free_entries) + " of " +
           std::to_string(l.entries) + " entries free";
}

// An empty listing still gives its summary line.
std::string listing_text(const listing& l)
{
    std::string text;
    for (const listed_file& f : l.files) text += file_line(f) + "\n";
    return text + summary_line(l) + "\n";
}

namespace {

// The letters that files take on the map, in the catalog's order.
constexpr char file_letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// The 52 letters, less the terminating null that sizeof counts. map_lines also uses this number as
// a place that means "no letter".
constexpr std::size_t lettered_files = sizeof file_letters - 1;

// The mark of a block that shows no file letter. A block of a file comes here only when its file
// has none, and takes the mark shared by all such files.
char block_mark(block_holder h)
{
    switch (h) {
    case block_holder::directory: return map_directory;
    case block_holder::free: return map_free;
    case block_holder::unusable: return map_unusable;
    case block_holder::damaged: return map_damaged;
    case block_holder::bad_sector: return map_bad_sector;
    case block_holder::file: break;
    }
    return map_more_files;
}

}  // namespace

// Gives, in this order, a head line, the rows of the map, a line for each lettered file, a line
// for the files beyond the letters if there are any, and the key to the marks. The map must have
// been made from this same catalog, since its blocks name files by their index in c.files. If
// files 0 and 2 have blocks on the map and file 1 has none, file 0 becomes A and file 2 becomes B.
std::vector<std::string> map_lines(const format& f, const catalog& c, const block_map& m)
{
    // Letters go to the files the map shows, in the catalog's order: a file with no block of its
    // own on the map (empty, damaged, or all in bad sectors) takes none.
    std::vector<bool> on_map(c.files.size(), false);
    // A negative file index means that no file is known for the block; it has to be excluded
    // before the cast, which would turn it into a huge index.
    for (const block_use& u : m.blocks)
        if (u.holder == block_holder::file && u.file >= 0) on_map[static_cast<std::size_t>(u.file)] = true;
    std::vector<std::size_t> letter(c.files.size(), 0);  // by file: its place among those shown
    std::vector<std::size_t> shown;                       // the files shown, in the catalog's order
    for (std::size_t i = 0; i < c.files.size(); ++i)
        if (on_map[i]) {
            letter[i] = shown.size();
            shown.push_back(i);
        }

    std::vector<std::string> lines;
    // The system tracks are no blocks: the head line says how much of the disk they take.
    lines.push_back(count(static_cast<std::int64_t>(m.blocks.size()), "block") + " of " + number(f.blocksize) + " bytes" +
                    (m.system_bytes > 0 ? " after " + number(m.system_bytes) + " bytes of system tracks" : "") + ":");
    // The digits of the last block's number, so that the numbers starting the rows line up: 243
    // blocks end at 242 and need three. An empty map is measured as 0, not as -1.
    const std::size_t width = number(m.blocks.empty() ? 0 : static_cast<std::int64_t>(m.blocks.size()) - 1).size();
    for (std::size_t first = 0; first < m.blocks.size(); first += map_line_blocks) {
        std::string line = right(number(static_cast<std::int64_t>(first)), width) + " ";
        for (std::size_t b = first; b < m.blocks.size() && b < first + map_line_blocks; ++b) {
            const block_use& u = m.blocks[b];
            // Blocks without a known file get the place past the last letter, which the next line
            // turns into a mark, as it does for files beyond the 52nd. `letter` is 0 for a file
            // not shown too, but that does no harm: a block held by a file puts its file among
            // those shown, and for other holders the place is ignored.
            const std::size_t place = u.file >= 0 ? letter[static_cast<std::size_t>(u.file)] : lettered_files;
            line += u.holder == block_holder::file && place < lettered_files ? file_letters[place] : block_mark(u.holder);
        }
        lines.push_back(line);
    }
    for (std::size_t k = 0; k < shown.size() && k < lettered_files; ++k) {
        const file& fl = c.files[shown[k]];
        lines.push_back(std::string(1, file_letters[k]) + " " + number(fl.user) + ":" + display_name(fl.name));
    }
    if (shown.size() > lettered_files)
        lines.push_back(std::string(1, map_more_files) + " " + count(static_cast<std::int64_t>(shown.size() - lettered_files), "more file"));
    // The line starts from a std::string because adding a char to a string literal would move a
    // pointer instead of joining text.
    lines.push_back(std::string(1, map_directory) + " directory, " + map_free + " free, " + map_unusable +
                    " never allocated, " + map_damaged + " damaged, " + map_bad_sector + " bad sector");
    return lines;
}

std::string format_refusal(std::string_view name, const format_result& r)
{
    switch (r.status) {
    case format_status::ok: break;
    case format_status::unknown: return "unknown format " + std::string(name);
    case format_status::bad: return "bad format " + std::string(name) + ": " + r.reason;
    }
    return {};
}

std::string no_file_message(std::string_view pattern) { return "no file " + std::string(pattern); }

std::string file_exists_message(std::string_view name) { return "file exists " + std::string(name); }

std::string no_disk_message(int disk, std::string_view path) { return "no disk " + std::to_string(disk) + " in " + std::string(path); }

std::string bad_image_message(std::string_view path, std::string_view why)
{
    return "bad image " + std::string(path) + ": " + std::string(why);
}

// `fitting` matters only for several_formats, where it supplies the names to choose from. An empty
// list leaves no choice to offer, so the message falls back to that of an unknown format.
std::string open_refusal(open_result result, std::string_view path, const candidates& fitting)
{
    switch (result) {
    case open_result::ok: break;
    case open_result::bad_image: return "bad image " + std::string(path);
    case open_result::unknown_format: return "unknown format " + std::string(path);
    case open_result::several_formats: {
        if (fitting.empty()) return open_refusal(open_result::unknown_format, path);
        std::string names;
        // Joins the names with commas and puts "or" before the last: "A, B or C" for three, "A or
        // B" for two. The test for the first name comes first, so a single name gets no joining
        // word.
        for (std::size_t k = 0; k < fitting.size(); ++k)
            names += (k == 0 ? "" : k + 1 == fitting.size() ? " or " : ", ") + fitting[k]->name;
        return std::string(path) + " could be " + names + ": name one with -f";
    }
    case open_result::not_an_image:
        return std::string(path) + " is not a D88 image: a raw disk is framed with imgraw -r -f FORMAT";
    }
    return {};
}

std::string stow_refusal(stow::outcome status, std::string_view name)
{
    switch (status) {
    case stow::outcome::ok: break;
    case stow::outcome::file_exists: return file_exists_message(name);
    case stow::outcome::directory_full: return "directory full";
    case stow::outcome::disk_no_space: return "disk no space";
    }
    return {};
}

std::string erase_refusal(erase_status status, std::string_view what)
{
    switch (status) {
    case erase_status::ok: break;
    case erase_status::no_file: return no_file_message(what);
    case erase_status::read_only: return "read-only " + std::string(what);
    }
    return {};
}

// Only these two statuses have a message; for any other the text is empty.
std::string fetch_refusal(fetch_status status, std::string_view what)
{
    if (status == fetch_status::no_file) return no_file_message(what);
    if (status == fetch_status::damaged_file) return "damaged file " + std::string(what);
    return {};
}

std::string bad_sector_message(std::string_view name) { return "bad sector in " + std::string(name); }

std::string attribute_refusal(attribute_status status, std::string_view what)
{
    switch (status) {
    case attribute_status::ok: break;
    case attribute_status::bad_attributes: return "bad attributes " + std::string(what);
    case attribute_status::no_file: return no_file_message(what);
    }
    return {};
}

// `what` is printed as given, so the caller has to pass the name that the status is about: for
// file_exists, the one already taken.
std::string rename_refusal(rename_status status, std::string_view what)
{
    switch (status) {
    case rename_status::ok: break;
    case rename_status::bad_name: return "bad name " + std::string(what);
    case rename_status::no_file: return no_file_message(what);
    case rename_status::more_than_one: return "more than one file " + std::string(what);
    case rename_status::file_exists: return file_exists_message(what);
    }
    return {};
}

std::string no_shape_message(const format& f)
{
    return "no shape for format " + f.name + ": its definition needs d88:cylinders, d88:heads and d88:sectors";
}

std::string title_message() { return "title longer than " + std::to_string(title_bytes) + " bytes"; }

std::string not_default_disk_message(std::string_view name)
{
    return std::string(name) + " does not read as a " + default_format().name + " disk: name its format with -f";
}

// A negative `length` means that the file runs past the full view by an amount not known.
// `without_fill` is a second accepted length, or 0 where there is none: with a view of 1000, 900
// without fill and a length of 950, the message ends "950 bytes, not 1000 or 900".
std::string bad_raw_message(std::string_view name, const raw_lengths& lengths, std::int64_t length)
{
    const std::string needed =
        std::to_string(lengths.view) + (lengths.without_fill > 0 ? " or " + std::to_string(lengths.without_fill) : "");
    const std::string has = length >= 0 ? std::to_string(length) + (length == 1 ? " byte" : " bytes")
                                        : "more than " + std::to_string(lengths.view) + " bytes";
    return "bad raw image " + std::string(name) + ": " + has + ", not " + needed;
}

}  // namespace disk
