/*
 * Converts between the bytes of a CPC dsk image, standard or extended, and a decoded_disk whose
 * sectors point into one shared data buffer. Decoding checks the signature and the disk
 * information block, then walks the tracks in file order through read_track, which appends to that
 * buffer and gives its reason in `why` when it fails. Encoding writes the extended form and
 * reports no failure: it sorts tracks into slots by cylinder and side, writes what fits, and
 * gathers lines on what the container cannot hold, put in disk order before they reach `lost`. The
 * status handling in status_flags and dsk_encode mirrors each other, so a change to one needs the
 * other.
 */
#include "dsk.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "disk.h"

namespace disk {

namespace {

constexpr std::string_view standard_signature = "MV - CPC";
// Recognition compares only this shorter text, so files whose header line continues differently
// are still accepted; the full line below is for writing.
constexpr std::string_view extended_signature = "EXTENDED CPC DSK";
constexpr std::string_view extended_header_line = "EXTENDED CPC DSK File\r\nDisk-Info\r\n";
constexpr std::string_view track_signature = "Track-Info";
constexpr std::string_view track_header_line = "Track-Info\r\n";
constexpr std::string_view own_creator = "cpmdisk";
static_assert(extended_header_line.size() == dsk_header_line, "the header line fills its field");
static_assert(std::int64_t{dsk_most_tracks} * 0xFFFF < max_image_bytes,
              "a file's sector data stays within what an image may hold, so no count of it is needed");

// The data rate codes of a track information block, and its recording codes.
enum : unsigned char { rate_unknown = 0, rate_double = 1, rate_high = 2, rate_extended = 3 };
enum : unsigned char { recording_unknown = 0, recording_fm = 1, recording_mfm = 2 };
// The format's gap 3 and filler where a disk does not give them.
constexpr int usual_gap3 = 0x4E, usual_filler = 0xE5;
// The rate every reader takes a file's tracks to be at.
constexpr int usual_rate_kbps = 250;

bool starts_with(const unsigned char* bytes, std::size_t size, std::string_view text)
{
    // The length test comes first, so std::equal does not read past a buffer shorter than the
    // text.
    return size >= text.size() && std::equal(text.begin(), text.end(), bytes);
}

int get2(const unsigned char* p) { return p[0] | p[1] << 8; }

// A NUL-padded field as text: up to its first NUL.
std::string field_text(const unsigned char* p, std::size_t n)
{
    // A field filled to its end has no NUL; find then returns p + n and all n bytes are taken.
    const auto end = std::find(p, p + n, 0);
    return std::string(p, end);
}

std::string place(int cylinder, int head) { return "track " + std::to_string(cylinder) + " side " + std::to_string(head); }

// Gives 0 for an unknown or unlisted code. The encoder takes 0 as "no rate given": it reports no
// loss for it and rate_code_of turns it back into the unknown code.
int rate_kbps_of(unsigned char code)
{
    switch (code) {
    case rate_double: return 250;
    case rate_high: return 500;
    case rate_extended: return 1000;
    default: return 0;
    }
}

// The flags a sector's status gives; `has_data` whether the file holds data for it.
std::uint8_t status_flags(unsigned char st1, unsigned char st2, bool has_data)
{
    // known1 and known2 gather the status bits that the flags below account for; a bit left over
    // at the end raises sector_other_status. A data CRC bit in ST2 without the CRC bit in ST1, for
    // instance, is not accounted for and ends up there.
    std::uint8_t flags = 0;
    unsigned char known1 = 0, known2 = 0;
    if (st2 & st2_control_mark) {
        flags |= sector_deleted;
        known2 |= st2_control_mark;
    }
    if (st1 & st1_crc_error) {
        // ST1 reports a CRC error of either kind, and ST2 tells which: with its data CRC bit set
        // the error is in the data, without it in the sector's ID.
        flags |= st2 & st2_data_crc_error ? sector_data_error : sector_id_error;
        known1 |= st1_crc_error;
        known2 |= st2_data_crc_error;
    }
    if ((st1 & st1_missing_mark) || (st2 & st2_missing_mark)) {
        // A mark missing, yet data read: a status that is none of ours.
        flags |= has_data ? sector_other_status : sector_no_data;
        known1 |= st1_missing_mark;
        known2 |= st2_missing_mark;
    }
    if ((st1 & ~known1) || (st2 & ~known2)) flags |= sector_other_status;
    return flags;
}

// Reads the track whose information block is at `tib`, `length` bytes long, into `out` (its
// data appended to out.data); false with `why` where it does not hold what its block says.
bool read_track(const unsigned char* tib, int length, bool extended, int cylinder, int head, decoded_disk& out, std::string& why)
{
    // The fixed fields are read without further length checks, so `length` must cover a whole
    // track information block; dsk_decode refuses shorter standard tracks before it calls this.
    auto where = [&] { return place(cylinder, head); };
    if (!starts_with(tib, static_cast<std::size_t>(length), track_signature)) {
        why = where() + ": its track information block has no signature";
        return false;
    }
    // Checked before the loop, since the count decides how far into the sector list the entries
    // are read.
    const int count = tib[dsk_track_sectors];
    if (count > dsk_most_sectors) {
        why = where() + ": its track information block lists " + std::to_string(count) + " sectors, more than the " +
              std::to_string(dsk_most_sectors) + " it holds";
        return false;
    }
    const int code = tib[dsk_track_size_code];
    // Only a standard file sizes its sectors by this code. In an extended file each sector entry
    // gives its own length, so a large code there is no error.
    if (!extended && code > dsk_standard_largest_code) {
        why = where() + ": size code " + std::to_string(code) + " is out of range";
        return false;
    }
    // The inner min matters for extended files, whose code was not checked above: it keeps the
    // shift in range, though the result is then not used.
    const int standard_bytes = std::min(128 << std::min(code, dsk_standard_largest_code), dsk_standard_sector_limit);

    decoded_track t;
    t.cylinder = cylinder;
    t.head = head;
    t.density = tib[dsk_track_recording] == recording_fm ? recording::fm : recording::mfm;
    t.rate_kbps = rate_kbps_of(tib[dsk_track_rate]);
    t.gap3 = tib[dsk_track_gap3];
    t.filler = tib[dsk_track_filler];
    t.sectors.reserve(static_cast<std::size_t>(count));

    // `at` is the offset of the next sector's data within the track, starting just behind the
    // information block. Sector data has no offsets of its own in the file, so the sum of the
    // lengths before it is what finds it.
    int at = dsk_block_bytes;
    for (int i = 0; i < count; ++i) {
        const unsigned char* entry = tib + dsk_sector_list + dsk_sector_entry * i;
        const int stored = extended ? get2(entry + dsk_sector_length) : standard_bytes;
        // Must come before add_data, which is handed a pointer into this range.
        if (at + stored > length) {
            why = where() + ": its sectors' data runs past the track's " + std::to_string(length) + " bytes";
            return false;
        }
        decoded_sector s;
        s.id = {entry[dsk_sector_c], entry[dsk_sector_h], entry[dsk_sector_r], entry[dsk_sector_n]};
        s.density = t.density;
        const unsigned char st1 = entry[dsk_sector_st1], st2 = entry[dsk_sector_st2];
        // A standard file gives every sector its room; behind a missing mark it holds no data.
        const bool missing = (st1 & st1_missing_mark) || (st2 & st2_missing_mark);
        int bytes = !extended && missing ? 0 : stored;
        // Takes `bytes` after the missing-mark rule and before the cut to one copy, because
        // status_flags needs to know whether the file holds data at all.
        s.flags = status_flags(st1, st2, bytes > 0);
        // Also covers an extended entry of length 0 whose status bits show no missing mark.
        if (bytes == 0) s.flags |= sector_no_data;
        // Several copies of one sector: a weak sector, read differently each time. The first
        // copy is its data; the rest cannot be kept, so the sector is marked as suspect.
        if (s.id.size_code <= 8) {
            // With size code 2 one copy is 512 bytes, so 1536 stored bytes are three copies and
            // 512 are kept, while 1000 bytes are no whole number of copies and are kept in full.
            // Codes above 8 are left out: code 9 would already mean 65536 bytes, more than a
            // 16-bit length can give.
            const int one = 128 << s.id.size_code;
            if (bytes > one && bytes % one == 0) {
                bytes = one;
                s.flags |= sector_other_status;
            }
        }
        s.bytes = static_cast<std::uint32_t>(bytes);
        s.at = out.add_data(tib + at, static_cast<std::size_t>(bytes));
        t.sectors.push_back(s);
        // Advances by the room taken in the file, not by the bytes kept. Otherwise the sector
        // after a weak one, or after one with a missing mark in a standard file, would start in
        // the wrong place.
        at += stored;
    }
    // The track is added only once all its sectors have been read. After a failure its earlier
    // sectors' data may remain in out.data with no track referring to it.
    out.tracks.push_back(std::move(t));
    return true;
}

}  // namespace

bool dsk_recognise(const unsigned char* bytes, std::size_t size)
{
    // Looks at the signature alone, so a file cut off right behind it is still recognised;
    // dsk_decode then refuses it by its size.
    return starts_with(bytes, size, standard_signature) || starts_with(bytes, size, extended_signature);
}

bool dsk_decode(const unsigned char* bytes, std::size_t size, decoded_disk& out, std::string& why)
{
    // Clears whatever the caller passed in. On a false return `out` may hold the tracks read
    // before the failure, so it is not to be taken as a whole disk.
    out = decoded_disk{};
    why.clear();
    if (!dsk_recognise(bytes, size)) {
        why = "no dsk signature";
        return false;
    }
    // The signature is shorter than the block, so this check is what allows the header fields
    // below to be read at fixed offsets.
    if (size < dsk_block_bytes) {
        why = "the file ends inside its disk information block";
        return false;
    }
    const bool extended = starts_with(bytes, size, extended_signature);
    out.signature = field_text(bytes, dsk_header_line);
    out.creator = field_text(bytes + dsk_creator, dsk_creator_bytes);
    const int cylinders = bytes[dsk_tracks], sides = bytes[dsk_sides];
    // Zero sides pass only together with zero cylinders, which decodes as a disk without tracks.
    // The divisions by `sides` in the track loop are then not reached.
    if (sides > 2 || (sides == 0 && cylinders > 0)) {
        why = "the disk information block gives " + std::to_string(sides) + " sides";
        return false;
    }
    const int tracks = cylinders * sides;
    if (tracks > dsk_most_tracks) {
        why = "the disk information block gives " + std::to_string(tracks) + " tracks, more than the " +
              std::to_string(dsk_most_tracks) + " a file holds";
        return false;
    }
    const int standard_length = get2(bytes + dsk_track_size);
    if (!extended && tracks > 0 && standard_length < dsk_block_bytes) {
        why = "the disk information block gives tracks of " + std::to_string(standard_length) +
              " bytes, too short for a track information block";
        return false;
    }

    // An extended file has one byte per track, counting units of 256 bytes: 19 means 4864. A
    // standard file has a single length that serves for all its tracks.
    auto length_of = [&](int i) { return extended ? bytes[dsk_size_table + i] * 256 : standard_length; };
    std::int64_t total = 0;
    for (int i = 0; i < tracks; ++i) total += length_of(i);
    // The lengths are only claims at this point, so the reservation is held to the size of the
    // file.
    out.data.reserve(static_cast<std::size_t>(std::min<std::int64_t>(total, static_cast<std::int64_t>(size))));
    out.tracks.reserve(static_cast<std::size_t>(tracks));

    // `at` does not exceed `size`: the block check above establishes this and the check on each
    // track keeps it. That is why `size - at` below cannot wrap around, and why the comparison is
    // written as a subtraction.
    std::size_t at = dsk_block_bytes;
    for (int i = 0; i < tracks; ++i) {
        const int cylinder = i / sides, head = i % sides, length = length_of(i);
        if (length == 0) continue;  // not formatted: the disk has no such track
        if (static_cast<std::size_t>(length) > size - at) {
            why = place(cylinder, head) + " runs past the end of the file";
            return false;
        }
        if (!read_track(bytes + at, length, extended, cylinder, head, out, why)) return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

namespace {

// Picks the class a rate falls into, not an exact match: 300 kbps gets the same code as 250 and
// reads back as 250. Anything above 500 takes the highest code.
unsigned char rate_code_of(int kbps)
{
    if (kbps <= 0) return rate_unknown;
    if (kbps <= 300) return rate_double;
    if (kbps <= 500) return rate_high;
    return rate_extended;
}

// The losses of an encoding, each with the place on the disk it comes first at, so that they are
// said in disk order.
struct said {
    // Sort key: cylinder * 2 + head, even on a one-sided disk, or -1 for something that concerns
    // the whole disk, which puts it ahead of track 0 side 0.
    int at;
    std::string line;
};

// One line for the tracks `places` (in disk order) that share something the container cannot
// hold: "track 0 side 0 is FM", "track 3 side 1 and 2 more tracks are FM", or "every track is FM".
void say_tracks(const std::vector<std::pair<int, std::string>>& places, std::size_t tracks, const std::string& what,
                std::vector<said>& out)
{
    // Names the first of `places` and sorts the line there, so the list must already be in disk
    // order. `tracks` is the number of tracks written; a disk with just one is named by its place,
    // not as "every track".
    if (places.empty()) return;
    const std::size_t more = places.size() - 1;
    if (places.size() == tracks && tracks > 1)
        out.push_back({places.front().first, "every track is " + what});
    else if (more == 0)
        out.push_back({places.front().first, places.front().second + " is " + what});
    else
        out.push_back({places.front().first, places.front().second + " and " + std::to_string(more) + " more track" +
                                                 (more == 1 ? "" : "s") + " are " + what});
}

bool blank(const std::string& text)
{
    // True for empty text as well, so a disk without a comment reports no loss.
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\0' || c == '\r' || c == '\n' || c == '\t'; });
}

void put2(unsigned char* p, int value)
{
    // Stores the low 16 bits only; the caller must keep the value within them.
    p[0] = static_cast<unsigned char>(value & 0xFF);
    p[1] = static_cast<unsigned char>(value >> 8 & 0xFF);
}

}  // namespace

// Appends to `out` and `lost` and leaves what they already hold, so positions in the image are
// counted from `base` below.
void dsk_encode(const decoded_disk& d, const std::optional<moment>&, std::vector<unsigned char>& out, losses& lost)
{
    std::vector<said> says;

    // Where each track goes: cylinder by cylinder, side by side, two sides where any is of side 1.
    int sides = 1;
    // One track on side 1 doubles the slots for the whole disk and so halves the cylinders that
    // fit.
    for (const decoded_track& t : d.tracks)
        if (t.head == 1) sides = 2;
    const int most_cylinders = dsk_most_tracks / sides;
    // Maps a position in the file, cylinder * sides + head, to an index in d.tracks, with -1 for
    // no track. It puts the tracks into file order whatever order the disk lists them in. The head
    // and cylinder tests in the loop must come before the lookup, as they keep the index inside
    // the vector.
    std::vector<int> slot(static_cast<std::size_t>(dsk_most_tracks), -1);
    int cylinders = 0, past = 0;
    std::string first_past;
    for (std::size_t k = 0; k < d.tracks.size(); ++k) {
        const decoded_track& t = d.tracks[k];
        const std::string where = place(t.cylinder, t.head);
        const int order = t.cylinder * 2 + t.head;
        if (t.head < 0 || t.head > 1) {
            says.push_back({order, where + " lies on a side that dsk does not have"});
        } else if (t.cylinder < 0 || t.cylinder >= most_cylinders) {
            // These tracks are counted and share one line, which names the first one met.
            if (past++ == 0) first_past = where;
        } else if (int& s = slot[static_cast<std::size_t>(t.cylinder * sides + t.head)]; s >= 0) {
            says.push_back({order, where + " is on the disk twice: dsk holds the first only"});
        } else {
            s = static_cast<int>(k);
            // Ends as the highest cylinder placed plus one. Cylinders missing below it still take
            // slots and are written as not formatted.
            cylinders = std::max(cylinders, t.cylinder + 1);
        }
    }
    // The key is the first cylinder that does not fit, so the line sorts behind those of the
    // tracks that do. Three such tracks read as the first one "and 2 more tracks lie".
    if (past > 0)
        says.push_back({most_cylinders * 2, first_past + (past > 2 ? " and " + std::to_string(past - 1) + " more tracks lie"
                                                             : past > 1 ? " and 1 more track lie" : " lies") +
                                                " past the " + std::to_string(dsk_most_tracks) + " tracks a file holds"});

    // FM tracks and data rates, said once for every track that shares one.
    std::vector<std::pair<int, std::string>> fm;
    // Grouped in the order the rates are first met. The loop walks the slots, not d.tracks, which
    // gives each group the disk order say_tracks relies on.
    std::vector<std::pair<int, std::vector<std::pair<int, std::string>>>> rates;  // kbps, tracks
    std::size_t kept = 0;
    for (int i = 0; i < cylinders * sides; ++i) {
        if (slot[static_cast<std::size_t>(i)] < 0) continue;
        const decoded_track& t = d.tracks[static_cast<std::size_t>(slot[static_cast<std::size_t>(i)])];
        ++kept;
        std::pair<int, std::string> here{t.cylinder * 2 + t.head, place(t.cylinder, t.head)};
        if (t.density == recording::fm) fm.push_back(here);
        // An unknown rate and the usual one need no line: readers assume 250 kbps anyway.
        if (t.rate_kbps != 0 && t.rate_kbps != usual_rate_kbps) {
            auto r = std::find_if(rates.begin(), rates.end(), [&](const auto& e) { return e.first == t.rate_kbps; });
            if (r == rates.end()) r = rates.insert(rates.end(), {t.rate_kbps, {}});
            r->second.push_back(here);
        }
    }
    say_tracks(fm, kept, "FM", says);
    for (const auto& [kbps, places] : rates) say_tracks(places, kept, "at " + std::to_string(kbps) + " kbps", says);
    if (!blank(d.comment)) says.push_back({-1, "the disk's comment (" + std::to_string(d.comment.size()) + " bytes)"});
    if (d.write_protected) says.push_back({-1, "the disk's write protection"});

    // The disk information block. Each track takes its block, its data and at most 255 bytes more.
    const std::size_t base = out.size();
    out.reserve(base + dsk_block_bytes + d.data.size() + d.tracks.size() * (dsk_block_bytes + 255));
    out.resize(base + dsk_block_bytes, 0);
    {
        // Used inside these braces only, because a later resize of `out` may move the bytes it
        // points to.
        unsigned char* dib = out.data() + base;
        // The disk's own header line is kept only if it is an extended one that fits the field. A
        // disk read from a standard file therefore gets the extended line, matching the layout
        // written here.
        const std::string_view line = d.signature.starts_with(extended_signature) && d.signature.size() <= dsk_header_line
                                          ? std::string_view(d.signature)
                                          : extended_header_line;
        std::copy(line.begin(), line.end(), dib);
        const std::string_view creator = d.creator.empty() ? own_creator : std::string_view(d.creator);
        std::copy_n(creator.begin(), std::min<std::size_t>(creator.size(), dsk_creator_bytes), dib + dsk_creator);
        dib[dsk_tracks] = static_cast<unsigned char>(cylinders);
        dib[dsk_sides] = static_cast<unsigned char>(sides);
    }

    for (int i = 0; i < cylinders * sides; ++i) {
        if (slot[static_cast<std::size_t>(i)] < 0) continue;  // not formatted: size 0
        const decoded_track& t = d.tracks[static_cast<std::size_t>(slot[static_cast<std::size_t>(i)])];
        const std::string where = place(t.cylinder, t.head);
        const int order = t.cylinder * 2 + t.head;
        auto sector_place = [&](const decoded_sector& s) { return where + " sector " + std::to_string(s.id.record); };

        std::size_t count = t.sectors.size();
        // Two limits apply in turn: the number of entries the block lists, then the data that fits
        // behind it. The second works on the count already cut by the first.
        if (count > static_cast<std::size_t>(dsk_most_sectors)) {
            says.push_back({order, where + " holds " + std::to_string(count) + " sectors, more than the " +
                                       std::to_string(dsk_most_sectors) + " a track of dsk lists"});
            count = dsk_most_sectors;
        }
        // The sectors whose data the track's room holds.
        std::size_t data = 0, fitting = 0;
        constexpr std::size_t room = dsk_extended_track_limit - dsk_block_bytes;
        // Stops at the first sector that does not fit, even if a smaller one after it would. What
        // is written is thus the track's leading sectors in their order, and `data` is exactly
        // their size.
        for (; fitting < count; ++fitting) {
            const decoded_sector& s = t.sectors[fitting];
            const std::size_t bytes = s.flags & sector_no_data ? 0 : s.bytes;
            if (data + bytes > room) break;
            data += bytes;
        }
        if (fitting < count) {
            // Serves the message only, adding the sectors left out to those that fit.
            std::size_t all = data;
            for (std::size_t k = fitting; k < count; ++k) all += t.sectors[k].flags & sector_no_data ? 0 : t.sectors[k].bytes;
            says.push_back({order, where + " holds " + std::to_string(all) + " bytes of sector data, more than the " +
                                       std::to_string(room) + " a track of dsk holds"});
            count = fitting;
        }

        const std::size_t start = out.size();
        // Rounded up because the size table counts units of 256 bytes: a block and data of 4956
        // bytes together take 5120, or 20 units. The resize fills with zeros, which leaves unused
        // sector entries and the padding at zero.
        const std::size_t length = (dsk_block_bytes + data + 255) / 256 * 256;
        out.resize(start + length, 0);
        // Taken after the resize and valid until the next track's; nothing in between may grow
        // `out`.
        unsigned char* tib = out.data() + start;
        std::copy(track_header_line.begin(), track_header_line.end(), tib);
        tib[dsk_track_number] = static_cast<unsigned char>(t.cylinder);
        tib[dsk_track_side] = static_cast<unsigned char>(t.head);
        tib[dsk_track_rate] = rate_code_of(t.rate_kbps);
        // A track that is not FM and has no rate is written as unknown recording. read_track takes
        // every code but FM as MFM, so it still reads back as MFM.
        tib[dsk_track_recording] = t.density == recording::fm ? recording_fm
                                   : t.rate_kbps != 0       ? recording_mfm
                                                            : recording_unknown;
        tib[dsk_track_sectors] = static_cast<unsigned char>(count);
        // A gap or filler outside 0 to 255 does not fit the byte, so the usual value stands in for
        // it.
        tib[dsk_track_gap3] = static_cast<unsigned char>(t.gap3 >= 0 && t.gap3 <= 0xFF ? t.gap3 : usual_gap3);
        tib[dsk_track_filler] = static_cast<unsigned char>(t.filler >= 0 && t.filler <= 0xFF ? t.filler : usual_filler);

        bool mixed = false;
        int code = 0;
        std::size_t at = dsk_block_bytes;
        for (std::size_t k = 0; k < count; ++k) {
            const decoded_sector& s = t.sectors[k];
            mixed = mixed || s.density != t.density;
            // The block has one size code for the track and gets the largest among the sectors
            // written: codes 2 and 3 give 3. Each sector's true length is in its own entry.
            code = std::max<int>(code, s.id.size_code);
            unsigned char st1 = 0, st2 = 0;
            if (s.flags & sector_deleted) st2 |= st2_control_mark;
            if (s.flags & sector_data_error) {
                st1 |= st1_crc_error;
                st2 |= st2_data_crc_error;
            }
            if (s.flags & sector_id_error) {
                // Both errors set the same ST1 bit, and the ST2 bit already set for the data error
                // decides how it is read. Such a sector comes back with a data error only, hence
                // the line.
                if (s.flags & sector_data_error) says.push_back({order, sector_place(s) + " has CRC errors in both its ID and its data"});
                st1 |= st1_crc_error;
            }
            const bool no_data = s.flags & sector_no_data;
            if (no_data) {
                // Set in both registers; together with the length of 0 below this reads back as
                // sector_no_data.
                st1 |= st1_missing_mark;
                st2 |= st2_missing_mark;
            }
            if (s.flags & sector_other_status) {
                says.push_back({order, sector_place(s) + " has a status that dsk has no code for"});
                // Written as a data error where nothing else marks it, so that it stays suspect.
                if (st1 == 0 && st2 == 0) {
                    st1 = st1_crc_error;
                    st2 = st2_data_crc_error;
                }
            }
            const std::size_t bytes = no_data ? 0 : s.bytes;
            if (s.id.size_code <= 8) {
                const std::size_t one = std::size_t{128} << s.id.size_code;
                // The mirror of the copy test in read_track. A sector with size code 2 and 1024
                // bytes is written in full, but read back as two copies of 512 with only the first
                // kept.
                if (bytes > one && bytes % one == 0)
                    says.push_back({order, sector_place(s) + " holds " + std::to_string(bytes) + " bytes, which dsk takes for " +
                                               std::to_string(bytes / one) + " copies of a weak " + std::to_string(one) +
                                               "-byte sector"});
            }
            unsigned char* entry = tib + dsk_sector_list + dsk_sector_entry * k;
            entry[dsk_sector_c] = s.id.cylinder;
            entry[dsk_sector_h] = s.id.head;
            entry[dsk_sector_r] = s.id.record;
            entry[dsk_sector_n] = s.id.size_code;
            entry[dsk_sector_st1] = st1;
            entry[dsk_sector_st2] = st2;
            put2(entry + dsk_sector_length, static_cast<int>(bytes));
            // Data the disk does not hold (a sector whose extent runs past it) is written as zeros.
            if (s.at < d.data.size())
                std::copy_n(d.data.begin() + s.at, std::min<std::size_t>(bytes, d.data.size() - s.at), tib + at);
            // Moves on by the length given in the entry even if fewer bytes were copied, since a
            // reader finds the next sector by adding up those lengths.
            at += bytes;
        }
        tib[dsk_track_size_code] = static_cast<unsigned char>(code);
        if (mixed) says.push_back({order, where + " holds FM and MFM sectors"});
        // Indexed by slot, not by tracks written, so a skipped slot keeps its 0 and dsk_decode
        // passes over it. It goes through `out` and `base` because the buffer may have moved since
        // the header was filled in.
        out[base + dsk_size_table + static_cast<std::size_t>(i)] = static_cast<unsigned char>(length / 256);
    }

    // Stable, so several lines about one place keep the order in which they were found.
    std::stable_sort(says.begin(), says.end(), [](const said& a, const said& b) { return a.at < b.at; });
    for (said& s : says) lost.push_back(std::move(s.line));
}

}  // namespace disk
