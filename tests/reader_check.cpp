/*
 * Turns arbitrary bytes into a disk image, feeds it to the reader and checks the answers against a
 * second, simpler way of finding the same data. check_reader_input decodes the input into an
 * image, patched or raw, sends a container through read_container_input first, then opens it and
 * checks sectors, catalog and patterns in that order. The order matters, because the catalog check
 * follows sector pointers that the sector check has shown to exist. A check returns an empty
 * string when it passes and a description of the first mismatch otherwise. Large buffers are
 * static and are refilled or reset on each use, so the checks are not for concurrent calls.
 */
#include "reader_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "containers.h"
#include "d88.h"
#include "directory.h"
#include "image.h"
#include "reader.h"
#include "store.h"

namespace test {

namespace {

using namespace disk;

constexpr long raw_size = long{tracks} * sectors_per_track * sector_bytes;
constexpr int orders = 4;

// The sector number that record i of track t holds in each order.
int numbered(int order, int t, int i)
{
    // Each order is a permutation of 1 to 16, so a track keeps all its sectors. In order 3, track
    // 2 starts with sector 3, and its record 14 holds sector (14 + 2) % 16 + 1 = 1.
    static constexpr int interleaved[sectors_per_track] = {1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 8, 16};
    switch (order) {
    case 1: return interleaved[i];
    case 2: return sectors_per_track - i;
    case 3: return (i + t) % sectors_per_track + 1;
    default: return i + 1;
    }
}

// A well-formed image with its tracks in one order, and where it keeps each sector's data.
struct base {
    std::array<unsigned char, image_bytes> bytes;
    std::array<long, tracks * sectors_per_track> data_at;  // by disk order
};

const base& base_image(int order)
{
    // An order is built on first use and kept, so later calls cost no more than a lookup. Callers
    // get a const reference and copy the bytes before changing them.
    static std::array<std::unique_ptr<base>, orders> made;
    if (made[order]) return *made[order];
    static std::array<unsigned char, raw_size> raw;
    // i * 7 alone repeats every 256 bytes and would make all sectors alike; the i / 251 term
    // shifts the pattern, so that a sector read from the wrong place shows.
    for (long i = 0; i < raw_size; ++i) raw[i] = static_cast<unsigned char>(i * 7 + i / 251 + 1);
    // The directory is blanked to free entries, as the pattern would otherwise be read as files.
    std::fill_n(raw.begin() + long{disk_order(block_start(0))} * sector_bytes, directory_sectors * sector_bytes, free_entry);
    static std::array<unsigned char, image_bytes> plain;
    wrap_raw(raw.data(), plain.data());

    auto b = std::make_unique<base>();
    b->bytes = plain;
    for (int t = 0; t < tracks; ++t)
        for (int i = 0; i < sectors_per_track; ++i) {
            const int s = numbered(order, t, i);
            const long to = track_offset(t * 2) + long{i} * sector_record_bytes;
            // The record moves together with its header, so the sector number still names its data
            // wherever it lands. Only the place within the track changes; the track table stays
            // right.
            std::memcpy(&b->bytes[to], &plain[track_offset(t * 2) + long{s - 1} * sector_record_bytes], sector_record_bytes);
            // Indexed by track and sector number, not by position. In order 2, record 0 of track 0
            // is sector 16, so slot 15 gets 688 + 16 = 704.
            b->data_at[t * sectors_per_track + s - 1] = to + sector_header_bytes;
        }
    made[order] = std::move(b);
    return *made[order];
}

// Sector s of track t of an opened image as an independent reader finds it: the record of the
// track, where the image's own table puts it, whose header holds the number.
const unsigned char* by_number(const image& im, int t, int s)
{
    // The offset is used unchecked, so the caller must know that the track lies inside the image.
    // If two headers hold the number, the first one wins.
    const long start = track_entry(im.bytes.data(), t * 2);
    for (int i = 0; i < sectors_per_track; ++i)
        if (im.bytes[start + long{i} * sector_record_bytes + head_r] == s)
            return &im.bytes[start + long{i} * sector_record_bytes + sector_header_bytes];
    return nullptr;
}

// With 8 entries to a sector, entry 9 is in sector 2 at byte 32. The offset is added without a
// null test, so check_sectors must have passed before.
const unsigned char* entry_by_number(const image& im, int i)
{
    return by_number(im, directory_track, i / entries_per_sector + 1) + i % entries_per_sector * entry_bytes;
}

// Every sector that the reader hands out lies inside the image; every data sector is the record
// whose header names it as a 256-byte sector, and no two of them, nor one and a system sector, share a byte.
std::string check_sectors(const image& im)
{
    // The bytes held: a D88 file's first image_bytes, or a store (which may be longer).
    const long held = static_cast<long>(std::min(im.size, im.bytes.size()));
    static std::vector<unsigned char> cover;
    // One counter per byte, cleared on every call, because the static vector still holds the marks
    // of the last image.
    cover.assign(static_cast<std::size_t>(std::max<long>(held, image_bytes)), 0);
    for (int t = system_tracks; t < tracks; ++t) {
        if (!track_inside(track_entry(im.bytes.data(), t * 2))) return "track " + std::to_string(t) + " outside the image";
        for (int s = 1; s <= sectors_per_track; ++s) {
            const unsigned char* p = sector(im, {t, 0, s});
            const std::string where = "sector " + std::to_string(t) + "/" + std::to_string(s);
            if (!p) return where + " missing";
            const long at = p - im.bytes.data();
            // The lower bound leaves room for the header in front of the data, which is read just
            // below. This check has to come before that read.
            if (at < header_bytes + sector_header_bytes || at > held - sector_bytes) return where + " outside the image";
            if (p != by_number(im, t, s)) return where + " is not the record that holds its number";
            const unsigned char* head = p - sector_header_bytes;
            if (head[head_n] != size_code || (head[head_size] | head[head_size + 1] << 8) != sector_bytes)
                return where + " is not a 256-byte record";
            // Header and data are both marked. The old count is tested, so the second sector to
            // reach a byte fails.
            for (long i = at - sector_header_bytes; i < at + sector_bytes; ++i)
                if (cover[i]++) return where + " shares bytes with another data sector";
        }
    }
    for (int t = 0; t < system_tracks; ++t)
        for (int s = 1; s <= sectors_per_track; ++s) {
            const unsigned char* p = sector(im, {t, 0, s});
            // A system sector may be absent, unlike a data sector.
            if (!p) continue;
            const long at = p - im.bytes.data();
            const std::string where = "system sector " + std::to_string(t) + "/" + std::to_string(s);
            if (at < header_bytes + sector_header_bytes || at > held - sector_bytes) return where + " outside the image";
            // System sectors are tested against the marks but leave none, so two of them may share
            // bytes without failing here.
            if (std::any_of(&cover[at], &cover[at] + sector_bytes, [](unsigned char c) { return c != 0; }))
                return where + " shares bytes with a data sector";
        }
    return {};
}

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// The directory as files: a partition of the entries in use, sizes and blocks as the entries
// give them, counts of the whole disk, and for every sound file data that stays in blocks 2-155
// (all of them read, 155 never allocated).
std::string check_catalog(const image& im, const catalog& c)
{
    std::array<int, directory_entries> owner;
    // Holds the index of the file that owns an entry, or -1 while no file has taken it.
    owner.fill(-1);
    int free_entries = 0, foreign = 0;
    // One more than the blocks that may be allocated, so that block 155, which exists on the disk
    // but is not handed out, can be tracked too.
    constexpr int disk_blocks = blocks + 1;
    std::array<bool, disk_blocks> named{};
    for (int i = 0; i < directory_entries; ++i) {
        const unsigned char* e = entry_by_number(im, i);
        // The reader's own way to the entry and the search by sector number must arrive at the
        // same byte.
        if (e != entry(im, i)) return "entry " + std::to_string(i) + " is read from the wrong place";
        if (e[entry_user] == free_entry) {
            ++free_entries;
            continue;
        }
        // Entries with a user of 32 or more belong to no file, but the blocks they list still
        // count as named below, so these are not free. Block numbers beyond the disk are passed
        // over.
        foreign += e[entry_user] >= 32;
        for (int j = 0; j < blocks_per_entry; ++j)
            if (e[entry_blocks + j] < disk_blocks) named[e[entry_blocks + j]] = true;
    }
    if (c.free_entries != free_entries) return "free entries miscounted";

    std::array<bool, disk_blocks> owned{};
    int file_entries = 0;
    for (std::size_t n = 0; n < c.files.size(); ++n) {
        const file& f = c.files[n];
        const std::string who = "file " + label(f);
        if (f.user < 0 || f.user > 31) return who + " has user " + std::to_string(f.user);
        // The comparison is strict, so a file listed twice fails as well as one out of order.
        if (n > 0 && !(c.files[n - 1].user < f.user || (c.files[n - 1].user == f.user && c.files[n - 1].name < f.name)))
            return who + " out of order or twice";
        if (f.entries.empty()) return who + " has no entry";
        for (unsigned char b : f.name)
            if (b >= 0x80) return who + " keeps bit 7 in its name";
        for (char ch : display_name(f.name))
            if (ch < 0x20 || ch > 0x7E) return who + " shown with an unprintable byte";

        std::vector<int> listed;
        int previous_k = -1;
        for (const int i : f.entries) {
            // The range is tested first, as it guards the index into owner. An entry that already
            // has an owner would belong to two files, or twice to one.
            if (i < 0 || i >= directory_entries || owner[i] >= 0) return who + " takes an entry out of range or of another file";
            owner[i] = static_cast<int>(n);
            const unsigned char* e = entry_by_number(im, i);
            if (e[entry_user] != f.user) return who + " takes an entry of another user";
            // The top bit is masked off on the disk's side, since the catalog's names are kept
            // without it.
            for (int j = 0; j < name_bytes + ext_bytes; ++j)
                if ((e[entry_name + j] & 0x7F) != f.name[j]) return who + " takes an entry of another name";
            // Equal numbers pass here, because a damaged file may hold two entries with the same
            // number. Sound files face the stricter test below.
            if (entry_number(im.fmt, e) < previous_k) return who + " has its entries out of order";
            previous_k = entry_number(im.fmt, e);
            // A zero marks an unused slot. Other numbers are kept in entry order, even those
            // beyond the disk or repeated, because the file must list exactly what its entries
            // say.
            for (int j = 0; j < blocks_per_entry; ++j)
                if (e[entry_blocks + j] != 0) listed.push_back(e[entry_blocks + j]);
        }
        file_entries += static_cast<int>(f.entries.size());
        if (f.blocks != listed) return who + " lists other blocks than its entries";
        for (int b : f.blocks) {
            // The range test comes first because claimed is indexed by block, and a damaged file
            // may name a block beyond the disk.
            if (b < disk_blocks && !c.claimed[b]) return who + " names block " + std::to_string(b) + ", not claimed";
            // A flag rather than a count: a block shared by two files is used once. The
            // directory's own blocks are left out.
            if (b >= first_file_block && b < disk_blocks) owned[b] = true;
        }

        const unsigned char* last = entry_by_number(im, f.entries.back());
        // The count follows from the last entry alone: number 3 with EX 6 and RC 14 gives 256 * 3
        // + 0 + 14 = 782 records.
        if (f.records != 256LL * entry_number(im.fmt, last) + (last[entry_ex] & 1) * 128 + last[entry_rc])
            return who + " has the wrong record count";
        // The size must end within the last record: 782 records allow 99969 to 100096 bytes. No
        // records allow only 0.
        if (f.bytes > f.records * record_bytes || (f.records > 0 && f.bytes <= (f.records - 1) * record_bytes) ||
            (f.records == 0 && f.bytes != 0))
            return who + " has a size that its records do not give";
        // Files marked as damaged stop here. Their entries and counts have been checked, but their
        // data need not be readable.
        if (f.damage != 0) continue;

        // A sound file: entries numbered 0 to n - 1, its blocks in 2-155 and enough of them.
        for (std::size_t k = 0; k < f.entries.size(); ++k)
            if (entry_number(im.fmt, entry_by_number(im, f.entries[k])) != static_cast<int>(k)) return who + " sound with entries not numbered 0 to n - 1";
        for (int b : f.blocks)
            if (b < first_file_block || b >= disk_blocks) return who + " sound with block " + std::to_string(b);
        if (f.bytes > static_cast<long long>(f.blocks.size()) * block_bytes) return who + " sound with too few blocks";
        const std::vector<unsigned char> data = file_data(im, f);
        if (static_cast<long long>(data.size()) != f.bytes) return who + " reads back " + std::to_string(data.size()) + " bytes";
        std::size_t at = 0;
        for (int b : f.blocks) {
            const sector_address start = block_start(b);
            for (int i = 0; i < sectors_per_block && at < data.size(); ++i) {
                // A block lies within one track, at sectors 1 to 8 or 9 to 16, so adding i cannot
                // leave the track. The pointer is not tested, since check_sectors has found every
                // data sector.
                const unsigned char* from = by_number(im, start.track, start.sector + i);
                // The last sector may be compared in part: 300 bytes take 256 from the first
                // sector and 44 from the second.
                const std::size_t n = std::min<std::size_t>(sector_bytes, data.size() - at);
                if (std::memcmp(data.data() + at, from, n) != 0) return who + " reads back other data than its blocks hold";
                at += n;
            }
        }
    }
    // As no entry is owned twice, this sum shows that none with a user below 32 was left out of
    // the files.
    if (file_entries + free_entries + foreign != directory_entries) return "entries of files, free and others do not add up to 128";

    int used = 0, free_blocks = 0;
    for (int b = first_file_block; b < disk_blocks; ++b) {
        used += owned[b];
        // Block 155 is not counted as free even if no entry names it, so an empty disk has 153
        // free blocks, 2 to 154.
        free_blocks += b < blocks && !named[b];
        if (c.claimed[b] != named[b]) return "block " + std::to_string(b) + " claimed wrongly";
    }
    if (c.used_blocks != used || c.free_blocks != free_blocks) return "used or free blocks miscounted";
    // The sum may fall short of the total: a block named only by an entry of user 32 or above is
    // neither used nor free.
    if (used + free_blocks > disk_blocks - first_file_block) return "used and free blocks overlap";
    // These hold the directory and must be claimed even if no entry names them; the loop above
    // starts at block 2.
    if (!c.claimed[0] || !c.claimed[1]) return "the directory's blocks are not claimed";
    return {};
}

// Patterns from the input and a few of their own; a name that is plain enough matches itself.
std::string check_patterns(const catalog& c, const std::vector<std::string>& texts)
{
    // A pattern without a user part means user 0, while "*:" stands for all users.
    const pattern everything = parse_pattern("*:*"), user0 = parse_pattern("*");
    for (const file& f : c.files) {
        if (!matches(everything, f)) return label(f) + " not matched by *:*";
        if (matches(user0, f) != (f.user == 0)) return label(f) + " matched by * wrongly";
        const std::string shown = display_name(f.name);
        // Names that hold pattern syntax or unprintable bytes are left out, as their label read as
        // a pattern need not mean the same name.
        const bool plain = !shown.empty() && shown[0] != '.' &&
                           std::none_of(f.name.begin(), f.name.end(), [](unsigned char b) {
                               return b < 0x20 || b > 0x7E || b == '.' || b == ':' || b == '*';
                           });
        if (plain && !matches(parse_pattern(label(f)), f)) return label(f) + " not matched by its own label";
    }
    for (const std::string& text : texts) {
        const pattern p = parse_pattern(text);
        std::string lower = text, upper_text = text;
        for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        for (char& ch : upper_text) ch = static_cast<char>(upper(static_cast<unsigned char>(ch)));
        // The same text in lower and in upper case must give the original's answer for every file,
        // which shows that case does not count in the user part either.
        const pattern pl = parse_pattern(lower), pu = parse_pattern(upper_text);
        for (const file& f : c.files) {
            const bool m = matches(p, f);
            // An invalid pattern must match nothing. A negative user means that the pattern is not
            // tied to one.
            if (m && (!p.valid || (p.user >= 0 && p.user != f.user))) return "pattern matched out of its user";
            if (matches(pl, f) != m || matches(pu, f) != m) return "pattern matching depends on case";
        }
    }
    return {};
}

bool same_bytes(const unsigned char* a, std::size_t a_size, const unsigned char* b, std::size_t b_size)
{
    // The sizes are compared first, so std::equal does not run past the end of b.
    return a_size == b_size && std::equal(a, a + a_size, b);
}

}  // namespace

std::string read_container_input(image& im, const unsigned char* bytes, std::size_t n, bool& whole)
{
    // As read_input reads a container's file: all of it, room made for least_disk_bytes() at least.
    im.bytes.assign(bytes, bytes + n);
    if (im.bytes.size() < least_disk_bytes()) im.bytes.resize(least_disk_bytes());
    // The size stays that of the input although the buffer may be longer, so the padding does not
    // count as part of the file.
    im.size = n;
    im.source = nullptr;
    // Callers pass a reused image, and what an earlier container left in it must not reach this
    // decode.
    im.kept = {};
    std::string why;
    whole = decode_input(im, why);
    // Success and an explanation exclude each other: a decode either works with no reason given or
    // fails with one.
    if (whole != why.empty()) return whole ? "decoded whole with a reason: " + why : "refused without a reason";
    if (im.size > im.bytes.size()) return "the store is longer than its buffer";
    // (A disk that no store holds is refused before it has a source.)
    if (!whole) return {};
    if (!im.source) return "a container that decodes was taken as it lies";

    // A store with no sector-bearing track is no D88 image whole by its header (it names no track).
    const decoded_disk d = decoded_from_store(im.bytes.data(), im.size, &im.kept);
    bool sectors = false;
    for (const decoded_track& t : d.tracks) sectors |= !t.sectors.empty();
    if (sectors && !is_d88_image(im.bytes.data(), im.size)) return "the store is not a D88 image whole by its header";
    byte_buffer again;
    std::string unstored;
    if (!store_from_decoded(d, again, unstored)) return "the store's disk is refused as a store: " + unstored;
    if (!same_bytes(again.data(), again.size(), im.bytes.data(), im.size)) return "the store's disk lays out as other bytes";

    // Written back to its own container unchanged, as a writer writes a disk that came in it.
    if (!im.source->encode) return {};
    std::vector<unsigned char> file;
    losses lost;
    if (!encode_disk(im.bytes.data(), im.size, im.source, im.kept, *im.source, std::nullopt, file, lost))
        return "its own container does not write it";
    // If the encoder reports a loss, the file may rightly read back as something else, so the
    // comparison below would prove nothing.
    if (!lost.empty()) return {};
    static image back;
    back.bytes.assign(file.begin(), file.end());
    // The buffer gets the same least room as the first decode, and size again keeps the true
    // length of the file.
    if (back.bytes.size() < least_disk_bytes()) back.bytes.resize(least_disk_bytes());
    back.size = file.size();
    back.source = nullptr;
    std::string back_why;
    if (!decode_input(back, back_why)) return "what a writer writes of it does not decode: " + back_why;
    if (back.source != im.source) return "what a writer writes of it is read as another container";
    if (!same_bytes(back.bytes.data(), back.size, im.bytes.data(), im.size)) return "written back to its container, it reads as another store";
    return {};
}

std::string check_reader_input(const unsigned char* data, std::size_t size)
{
    // Two control bytes come first: bit 0 of the first picks raw input, bits 1 and 2 the sector
    // order, and the low two bits of the second say how many pattern texts follow. A first byte of
    // 4 means a patched image in order 2.
    if (size < 2) return {};
    const bool raw = (data[0] & 1) != 0;
    const int order = data[0] >> 1 & 3;
    std::size_t at = 2;
    std::vector<std::string> texts;
    for (int i = 0; i < (data[1] & 3) && at < size; ++i) {
        // A text is a length byte, of which the low four bits count, and up to 15 characters. It
        // is cut at the end of the input, so at does not pass size and the subtractions below
        // cannot wrap.
        const std::size_t n = std::min<std::size_t>(data[at] & 15, size - at - 1);
        texts.emplace_back(reinterpret_cast<const char*>(data + at + 1), n);
        at += 1 + n;
    }

    static image im;
    std::size_t image_size = image_bytes;
    bool patched = false;
    if (raw) {
        // The true length is kept apart from the buffer, which is always image_bytes long and
        // padded with zeros, so that open_image can be tested with short and overlong input.
        image_size = size - at;
        im.bytes.assign(image_bytes, 0);
        std::memcpy(im.bytes.data(), data + at, std::min<std::size_t>(image_size, image_bytes));
    } else {
        const base& b = base_image(order);
        im.bytes.assign(b.bytes.begin(), b.bytes.end());
        while (at + 4 <= size) {
            // A patch is a three-byte offset, high byte first, then a length and that many bytes.
            // The top bit of the offset chooses between sector data and the image as it lies.
            const std::size_t offset = std::size_t{data[at]} << 16 | data[at + 1] << 8 | data[at + 2];
            std::size_t n = std::min<std::size_t>(data[at + 3], size - at - 4);
            at += 4;
            if (offset & 0x800000) {
                // Into the sector data in disk order, a byte at a time across sector ends.
                const long from = static_cast<long>(offset & 0x7FFFFF) % raw_size;
                n = std::min<std::size_t>(n, raw_size - from);
                for (std::size_t i = 0; i < n; ++i) {
                    const long r = from + static_cast<long>(i);
                    // data_at makes a patch hit the same logical byte in every order: r = 300 is
                    // byte 44 of the second sector, wherever that record lies.
                    im.bytes[b.data_at[r / sector_bytes] + r % sector_bytes] = data[at + i];
                }
            } else {
                const std::size_t from = offset % image_bytes;
                // The patch is clipped at the end of the image. Since at moves by the clipped
                // length, the bytes cut off are read as the next patch.
                n = std::min<std::size_t>(n, image_bytes - from);
                std::memcpy(im.bytes.data() + from, data + at, n);
            }
            // A patch of length 0 changes nothing, so the image still counts as well formed and
            // must be accepted.
            patched |= n > 0;
            at += n;
        }
    }

    // An image in a container that decodes is read through its store, as the programs read it.
    const unsigned char* given = raw ? data + at : im.bytes.data();
    const std::size_t given_size = raw ? size - at : image_size;
    if (decoding_container(given, given_size)) {
        // Copied first because given may point into im.bytes, which read_container_input
        // overwrites.
        const std::vector<unsigned char> file(given, given + given_size);
        bool whole = false;
        if (std::string failure = read_container_input(im, file.data(), file.size(), whole); !failure.empty()) return failure;
        // A container that is refused with a reason is a valid outcome, and there is no disk to
        // check further.
        if (!whole) return {};
        // From here on the image is the decoded store, whose length differs from that of the file
        // given.
        image_size = im.size;
    } else {
        // The static image may still carry the container of an earlier input.
        im.source = nullptr;
        im.kept = {};
    }
    const bool opened = open_image(im, image_size);
    if (image_size < image_bytes && opened) return "a short image was taken";
    // Refusal is a failure only for an untouched base image; raw or patched input may be refused.
    if (!raw && !patched && !opened) return "a well-formed image was refused";
    if (!opened) return {};
    // This comes before the directory is read, because check_catalog uses the sectors by number
    // without testing for null.
    if (std::string failure = check_sectors(im); !failure.empty()) return failure;
    const catalog c = read_directory(im);
    if (std::string failure = check_catalog(im, c); !failure.empty()) return failure;
    return check_patterns(c, texts);
}

}  // namespace test
