/*
 * Translates between the bytes of an ImageDisk file and a decoded_disk. Decoding checks the "IMD "
 * start, splits header line from comment at the first 0x1A, then walks the tracks with one cursor,
 * `at`, which each step may advance only after checking the bytes left. It stops at the first
 * fault and puts the reason in `why`. Encoding does not fail: it appends to `out` and notes in
 * `lost` what the format cannot carry. Both directions share the mode table and the record bits,
 * and the header, maps and records must be read and written in the same order.
 */
#include "imd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk.h"

namespace disk {

namespace {

// The data rate of each mode; modes 0-2 are FM, 3-5 MFM.
constexpr int mode_rate[imd_last_mode + 1] = {500, 300, 250, 500, 300, 250};
constexpr int first_mfm_mode = 3;
// The two halves of mode_rate list the same rates in the same order, so an MFM mode is the FM mode
// of its rate plus 3.
constexpr int modes_per_recording = first_mfm_mode;

// A record's type: 0 unavailable; else, counted from 1, bit 0 of (type - 1) says compressed,
// bit 1 deleted data, bit 2 a data error.
constexpr int record_unavailable = 0;
// Type 6, for example, gives 6 - 1 = 5 = 1 + 4: a compressed record with a data error. Encoding
// goes the other way, adding the bits up and then 1.
constexpr int record_compressed = 1, record_deleted = 2, record_error = 4;

constexpr const char* header_start = "IMD ";
constexpr std::size_t header_start_bytes = 4;
// What the header line of a disk without one says: ImageDisk's version, and the date.
constexpr const char* writer_version = "1.18";
constexpr moment no_moment{1980, 1, 1, 0, 0};

std::string where(int cylinder, int head)
{
    return "track " + std::to_string(cylinder) + " side " + std::to_string(head);
}

std::string where(int cylinder, int head, int record)
{
    return where(cylinder, head) + " sector " + std::to_string(record);
}

std::string hex(unsigned value)
{
    // The mask keeps the value to two digits, so the text is at most four characters and its end
    // mark.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFFu);
    return text;
}

bool is_line_end(unsigned char c) { return c == '\r' || c == '\n'; }

// The bytes of data that the tracks from `at` on decode to, as far as their headers and records
// read (the decoder says what is wrong past that): the room the decoded data takes, made at once
// rather than grown, which would copy it and touch twice the memory.
std::size_t data_bytes(const unsigned char* bytes, std::size_t size, std::size_t at)
{
    // Only sizes are added up here, and nothing is reported: a bad mode, size code or record type
    // is stepped over or ends the count, and imd_decode meets it again and names it. The result
    // serves as a reservation, so a wrong total costs memory or time, not correctness.
    std::size_t total = 0;
    while (at < size && size - at >= imd_track_header) {
        const unsigned char* track = bytes + at;
        const unsigned head_byte = track[2], count = track[3], code = track[4];
        if (track[0] > imd_last_mode || code > imd_last_size_code) break;
        // The numbering map is there for every track, the other two by their flags. With head byte
        // 0x80 and 9 sectors there are 2 maps, so the records start 5 + 2 * 9 = 23 bytes after the
        // track's start.
        const std::size_t maps = 1u + (head_byte & imd_cylinder_map ? 1u : 0u) + (head_byte & imd_head_map ? 1u : 0u);
        at += imd_track_header + maps * count;
        const std::size_t sector_size = std::size_t{128} << code;
        for (unsigned i = 0; i < count && at < size; ++i) {
            const int type = bytes[at++];
            if (type == record_unavailable || type > imd_last_record) continue;
            // A compressed record takes one byte of the file after its type yet decodes to a whole
            // sector, so the file's own size says little about the room needed.
            at += (type - 1) & record_compressed ? 1 : sector_size;
            total += sector_size;
        }
        // Small files can claim very large disks through compressed records; the cap keeps the
        // reservation within what imd_decode accepts.
        if (total > static_cast<std::size_t>(max_image_bytes)) return static_cast<std::size_t>(max_image_bytes);
    }
    return total;
}

}  // namespace

bool imd_recognise(const unsigned char* bytes, std::size_t size)
{
    // The length is tested first, so that a shorter input is refused before memcmp would read past
    // its end.
    return size >= header_start_bytes && std::memcmp(bytes, header_start, header_start_bytes) == 0;
}

bool imd_decode(const unsigned char* bytes, std::size_t size, decoded_disk& out, std::string& why)
{
    out = decoded_disk{};
    why.clear();
    if (!imd_recognise(bytes, size)) {
        why = "the file does not begin with \"IMD \", as an imagedisk file does";
        return false;
    }
    // The first 0x1A ends the comment. Track data may hold the same value, which does not matter
    // since the search stops before it.
    const void* mark = std::memchr(bytes, imd_comment_end, size);
    if (!mark) {
        why = "the comment has no end: the file holds no 0x1a byte";
        return false;
    }
    const std::size_t comment_end = static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - bytes);
    // The header line ends at its CR LF (or a lone CR or LF); the comment is the rest up to 0x1A.
    std::size_t line = 0;
    while (line < comment_end && !is_line_end(bytes[line])) ++line;
    out.signature.assign(bytes, bytes + line);
    // One line end at most is taken off: CR LF, a lone CR or a lone LF. A blank line after it
    // stays in the comment.
    std::size_t from = line;
    if (from < comment_end && bytes[from] == '\r') ++from;
    if (from < comment_end && bytes[from] == '\n') ++from;
    out.comment.assign(bytes + from, bytes + comment_end);

    std::size_t at = comment_end + 1;
    out.data.reserve(data_bytes(bytes, size, at));
    while (at < size) {
        const unsigned char* track = bytes + at;
        const std::size_t left = size - at;
        // The place is named only when the cylinder and head bytes, the second and third of the
        // header, are in the file; with fewer than 3 bytes left they cannot be read.
        if (left < imd_track_header) {
            why = left >= 3 ? where(track[1], track[2] & 0x3F) + ": the track header runs past the end of the file"
                            : "the file ends inside a track header";
            return false;
        }
        const int mode = track[0], cylinder = track[1], head_byte = track[2], count = track[3], code = track[4];
        // The two top bits are map flags and must be masked off before the head is checked: 0x81
        // is head 1 with a cylinder map, while 0x02 is refused as head 2.
        const int head = head_byte & 0x3F;
        // Where, in words: made only for a reason given.
        const auto place = [&] { return where(cylinder, head); };
        if (mode > imd_last_mode) {
            why = place() + ": mode " + std::to_string(mode) + " is none of imagedisk's (0 to 5)";
            return false;
        }
        if (head > 1) {
            why = place() + ": the head byte " + hex(static_cast<unsigned>(head_byte)) + " names a head other than 0 or 1";
            return false;
        }
        // Tested ahead of the range check, which 0xFF would also fail, so that this case gets a
        // reason of its own.
        if (code == imd_size_table) {
            why = place() + ": a size for each sector (size code 0xff) is not supported";
            return false;
        }
        if (code > imd_last_size_code) {
            why = place() + ": size code " + std::to_string(code) + " is out of range (0 to 6)";
            return false;
        }
        at += imd_track_header;
        // The maps, each one byte a sector.
        const auto map = [&](bool present, const char* name, const unsigned char*& into) {
            // A map that is not flagged counts as read: its pointer stays null, and the cursor
            // does not move.
            if (!present) return true;
            // The cursor is never past `size` here, since the header and each earlier map were
            // checked first, so the subtraction cannot wrap.
            if (size - at < static_cast<std::size_t>(count)) {
                why = place() + ": the " + name + " map runs past the end of the file";
                return false;
            }
            into = bytes + at;
            at += static_cast<std::size_t>(count);
            return true;
        };
        const unsigned char *numbers = nullptr, *cylinders = nullptr, *heads = nullptr;
        // The && chain runs left to right, which is the order of the maps in the file. Each call
        // moves the cursor to the next map, so the calls cannot be swapped.
        if (!map(true, "sector numbering", numbers) || !map(head_byte & imd_cylinder_map, "cylinder", cylinders) ||
            !map(head_byte & imd_head_map, "head", heads))
            return false;

        decoded_track t;
        t.cylinder = cylinder;
        t.head = head;
        t.density = mode < first_mfm_mode ? recording::fm : recording::mfm;
        t.rate_kbps = mode_rate[mode];
        t.sectors.reserve(static_cast<std::size_t>(count));
        const std::size_t sector_size = std::size_t{128} << code;
        for (int i = 0; i < count; ++i) {
            decoded_sector s;
            s.id = {cylinders ? cylinders[i] : static_cast<std::uint8_t>(cylinder),
                    heads ? heads[i] : static_cast<std::uint8_t>(head), numbers[i], static_cast<std::uint8_t>(code)};
            s.density = t.density;
            // Taken before the sector's data is appended, so it is the offset in out.data where
            // that data will start.
            s.at = static_cast<std::uint32_t>(out.data.size());
            if (at >= size) {
                why = where(cylinder, head, numbers[i]) + ": the sector's record runs past the end of the file";
                return false;
            }
            const int type = bytes[at++];
            if (type > imd_last_record) {
                why = where(cylinder, head, numbers[i]) + ": record type " + std::to_string(type) +
                      " is none of imagedisk's (0 to 8)";
                return false;
            }
            if (type == record_unavailable) {
                s.flags = sector_no_data;
                t.sectors.push_back(s);
                continue;
            }
            // Type 8 gives 7 = 1 + 2 + 4: compressed, deleted and with a data error. Type 0 has to
            // be dealt with before this, as it would give -1, which has every bit set.
            const int kind = type - 1;
            if (kind & record_deleted) s.flags |= sector_deleted;
            if (kind & record_error) s.flags |= sector_data_error;
            const bool compressed = kind & record_compressed;
            if (size - at < (compressed ? 1 : sector_size)) {
                why = where(cylinder, head, numbers[i]) + ": the sector data runs past the end of the file";
                return false;
            }
            // Checked before the append, on the decoded size rather than the bytes read, so a run
            // of two-byte compressed records cannot grow the data past the limit.
            if (out.data.size() + sector_size > static_cast<std::size_t>(max_image_bytes)) {
                why = where(cylinder, head, numbers[i]) + ": the sectors' data passes 16 MiB, the most an image holds";
                return false;
            }
            if (compressed)
                out.data.insert(out.data.end(), sector_size, bytes[at++]);
            else {
                out.add_data(bytes + at, sector_size);
                at += sector_size;
            }
            s.bytes = static_cast<std::uint32_t>(sector_size);
            t.sectors.push_back(s);
        }
        // A track is added only once all its sectors are read. After a fault inside it, out.data
        // may hold bytes of its earlier sectors, but out.tracks has no entry for it.
        out.tracks.push_back(std::move(t));
    }
    return true;
}

namespace {

// The header line ImageDisk writes at `m`, the seconds 00.
std::string header_line(const moment& m)
{
    // Clamping keeps each number, negative ones included, to the width of its field, so the line
    // keeps its layout and fits the buffer.
    char line[48];
    std::snprintf(line, sizeof line, "IMD %s: %02d/%02d/%04d %02d:%02d:00", writer_version, std::clamp(m.day, 0, 99),
                  std::clamp(m.month, 0, 99), std::clamp(m.year, 0, 9999), std::clamp(m.hour, 0, 99),
                  std::clamp(m.minute, 0, 99));
    return line;
}

// Whether a disk's signature is a header line of ImageDisk's, to be written back as it is.
bool imd_signature(const std::string& s)
{
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    // A CR or LF inside would end the header line early when read back, and a 0x1A would end the
    // comment, so a signature with one of these is replaced by a fresh header line. Other tools'
    // lines that start with "IMD " pass.
    return imd_recognise(b, s.size()) &&
           std::none_of(s.begin(), s.end(), [](char c) { return is_line_end(static_cast<unsigned char>(c)) || c == imd_comment_end; });
}

// The mode of a track of this recording and rate: a rate without a mode is written as the
// nearest one that has.
int mode_of(recording density, int rate, bool& has_mode)
{
    int best = 0;
    // Only the FM half is searched. The strict comparison leaves a tie with the earlier mode: 400
    // kbps is 100 from both 500 and 300 and becomes 500. MFM at 300 finds 1 and returns 1 + 3 = 4.
    for (int m = 0; m < modes_per_recording; ++m)
        if (std::abs(mode_rate[m] - rate) < std::abs(mode_rate[best] - rate)) best = m;
    has_mode = mode_rate[best] == rate;
    return density == recording::fm ? best : best + first_mfm_mode;
}

// "256 and 512", "128, 256 and 512".
std::string size_list(const std::vector<int>& sizes)
{
    std::string text;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (i) text += i + 1 == sizes.size() ? " and " : ", ";
        text += std::to_string(sizes[i]);
    }
    return text;
}

// A sector of no bytes counts as having no data even without the flag, and so is written as an
// unavailable record.
bool has_data(const decoded_sector& s) { return s.bytes > 0 && !(s.flags & sector_no_data); }

// The size code a track is written with: its first sector's, where ImageDisk has it; else that
// of the first sector's data length; else 0.
int track_size_code(const decoded_track& t)
{
    // Sectors with a code above 6 are passed over: codes 8, 2 give 2. Only if no sector has a
    // usable code does the first one's length decide, 1024 bytes giving 3.
    for (const decoded_sector& s : t.sectors)
        if (s.id.size_code <= imd_last_size_code) return s.id.size_code;
    if (!t.sectors.empty())
        for (int n = 0; n <= imd_last_size_code; ++n)
            if (t.sectors.front().bytes == 128u << n) return n;
    return 0;
}

}  // namespace

void imd_encode(const decoded_disk& d, const std::optional<moment>& now, std::vector<unsigned char>& out, losses& lost)
{
    // An estimate to avoid regrowing: 64 covers a fresh header line, its CR LF and the 0x1A, and
    // each sector counts up to 4 bytes, one in each of the three maps and its record type. Padding
    // can exceed it, and the vector then grows.
    std::size_t room = d.signature.size() + d.comment.size() + 64 + d.data.size();
    for (const decoded_track& t : d.tracks) room += imd_track_header + 4 * t.sectors.size();
    out.reserve(out.size() + room);

    const std::string line = imd_signature(d.signature) ? d.signature : header_line(now.value_or(no_moment));
    out.insert(out.end(), line.begin(), line.end());
    out.push_back('\r');
    out.push_back('\n');
    const std::size_t cut = d.comment.find(static_cast<char>(imd_comment_end));
    if (cut != std::string::npos)
        lost.push_back("the comment holds a 0x1a byte, which ends an imagedisk comment: it is cut there");
    // Without a 0x1A, `cut` is npos and the minimum is the comment's full length.
    out.insert(out.end(), d.comment.begin(), d.comment.begin() + static_cast<std::ptrdiff_t>(std::min(cut, d.comment.size())));
    out.push_back(imd_comment_end);
    if (d.write_protected) lost.push_back("the disk's write protection");

    for (const decoded_track& t : d.tracks) {
        const auto place = [&] { return where(t.cylinder, t.head); };
        // Both tests for leaving a track out come before any of its bytes are written, so a
        // skipped track leaves no partial header in the output.
        if (t.head < 0 || t.head > 1) {
            lost.push_back(place() + " is left out: imagedisk holds sides 0 and 1 only");
            continue;
        }
        if (t.cylinder < 0 || t.cylinder > 255) {
            lost.push_back(place() + " is left out: imagedisk holds cylinders 0 to 255 only");
            continue;
        }
        // The count goes into one byte of the header, and the maps and records below must all run
        // to this same number, or a reader would lose its place.
        const std::size_t count = std::min<std::size_t>(t.sectors.size(), imd_max_sectors);
        if (t.sectors.size() > count)
            lost.push_back(place() + " holds " + std::to_string(t.sectors.size()) +
                           " sectors: imagedisk holds 255 a track, and the rest are left out");

        const int rate = t.rate_kbps == 0 ? 250 : t.rate_kbps;
        bool has_mode = true;
        const int mode = mode_of(t.density, rate, has_mode);
        if (!has_mode)
            lost.push_back(place() + " is recorded at " + std::to_string(rate) + " kbps, a rate imagedisk has no mode for");
        if (std::any_of(t.sectors.begin(), t.sectors.begin() + static_cast<std::ptrdiff_t>(count),
                        [&](const decoded_sector& s) { return s.density != t.density; }))
            lost.push_back(place() + " holds FM and MFM sectors");

        const int code = track_size_code(t);
        const std::size_t sector_size = std::size_t{128} << code;
        std::vector<int> sizes;
        bool mixed = false, cylinder_map = false, head_map = false;
        for (std::size_t i = 0; i < count; ++i) {
            const decoded_sector& s = t.sectors[i];
            // Codes above 6 are kept out of the size list; the record loop reports each of them by
            // sector. Codes 1, 1, 2 on a track written with code 1 set `mixed` and list 256 and
            // 512.
            if (s.id.size_code <= imd_last_size_code) {
                const int bytes = 128 << s.id.size_code;
                if (std::find(sizes.begin(), sizes.end(), bytes) == sizes.end()) sizes.push_back(bytes);
                mixed = mixed || s.id.size_code != code;
            }
            // A single sector that differs is enough to write the map, which then holds a byte for
            // each sector written.
            cylinder_map = cylinder_map || s.id.cylinder != t.cylinder;
            head_map = head_map || s.id.head != t.head;
        }
        if (mixed) {
            // Sizes were gathered in the order of the sectors; sorting makes the message read from
            // small to large.
            std::sort(sizes.begin(), sizes.end());
            lost.push_back(place() + " holds sectors of " + size_list(sizes) + " bytes");
        }

        out.push_back(static_cast<unsigned char>(mode));
        out.push_back(static_cast<unsigned char>(t.cylinder));
        // Head 1 with a cylinder map becomes 0x81. The flags must agree with the maps written
        // below, as they alone tell a reader which maps follow.
        out.push_back(static_cast<unsigned char>(t.head | (cylinder_map ? imd_cylinder_map : 0) | (head_map ? imd_head_map : 0)));
        out.push_back(static_cast<unsigned char>(count));
        out.push_back(static_cast<unsigned char>(code));
        for (std::size_t i = 0; i < count; ++i) out.push_back(t.sectors[i].id.record);
        if (cylinder_map)
            for (std::size_t i = 0; i < count; ++i) out.push_back(t.sectors[i].id.cylinder);
        if (head_map)
            for (std::size_t i = 0; i < count; ++i) out.push_back(t.sectors[i].id.head);

        for (std::size_t i = 0; i < count; ++i) {
            const decoded_sector& s = t.sectors[i];
            const auto sector = [&] { return where(t.cylinder, t.head, s.id.record); };
            // This test also guards the shifts in the branch below, which then work with a code of
            // 0 to 6 only.
            if (s.id.size_code > imd_last_size_code)
                lost.push_back(sector() + " has size code " + std::to_string(s.id.size_code) + ", above imagedisk's largest (6)");
            else if (has_data(s) && s.bytes != 128u << s.id.size_code)
                lost.push_back(sector() + " holds " + std::to_string(s.bytes) + " bytes, not the " +
                               std::to_string(128 << s.id.size_code) + " of its size code " + std::to_string(s.id.size_code));
            if (s.flags & sector_id_error) lost.push_back(sector() + " has an ID CRC error");
            if (s.flags & sector_other_status) lost.push_back(sector() + " has a status imagedisk has no record type for");
            if (!has_data(s)) {
                out.push_back(record_unavailable);
                continue;
            }
            // The data as the track's size holds it: cut, or padded with zero bytes (as is data that
            // would lie past the disk's bytes).
            const std::size_t from = std::min<std::size_t>(s.at, d.data.size());
            const unsigned char* data = d.data.data() + from;
            // The smallest of the sector's length, the track's sector size and the bytes the disk
            // really has from there. 1000 bytes on a 512-byte track keep 512; an offset past the
            // end keeps none.
            const std::size_t kept = std::min({std::size_t{s.bytes}, sector_size, d.data.size() - from});
            const unsigned char value = kept ? data[0] : 0;
            // Data shorter than the sector is padded with zeros, so it is one value throughout
            // only if that value is zero: 256 bytes of 0x41 in a 512-byte sector are written in
            // full with 256 zeros after them. When nothing is kept, the record is compressed with
            // value 0.
            const bool one_value = (kept == sector_size || value == 0) &&
                                   std::all_of(data, data + kept, [&](unsigned char b) { return b == value; });
            int kind = one_value ? record_compressed : 0;
            if (s.flags & sector_deleted) kind |= record_deleted;
            if (s.flags & sector_data_error) kind |= record_error;
            // Compressed deleted data is 1 + 2 = 3 and goes out as type 4. Adding 1 keeps type 0
            // for sectors without data.
            out.push_back(static_cast<unsigned char>(kind + 1));
            if (one_value)
                out.push_back(value);
            else {
                out.insert(out.end(), data, data + kept);
                out.insert(out.end(), sector_size - kept, 0);
            }
        }
    }
}

}  // namespace disk
