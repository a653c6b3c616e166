/*
 * Turns the raw entries of an opened image's directory into files, reads a file's bytes back, and
 * picks files by name pattern. read_directory groups entries by user and masked name; describe
 * then sorts each file's entries and derives its size, blocks, attributes and damage. Later steps
 * rely on that result: number_entries needs the sorted entries, and file_data and has_bad_sector
 * walk the block list in its order. select_files parses each pattern, tests it with matches, and
 * returns pointers into the catalog, which must outlive the selection unchanged.
 */
#include "directory.h"

#include <algorithm>

namespace disk {

namespace {

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

// Bit 7 of a name byte carries attributes, so it is dropped before names are compared; otherwise
// entries of one file that differ in an attribute would become two files.
cpm_name masked_name(const unsigned char* e)
{
    cpm_name name;
    for (int i = 0; i < name_bytes + ext_bytes; ++i) name[i] = e[entry_name + i] & 0x7F;
    return name;
}

// Records held by the entry a file's size is taken from: its logical extents' worth.
int last_entry_records(const format& fmt, const unsigned char* e) { return (e[entry_ex] & fmt.exm) * 128 + e[entry_rc]; }

// Bytes of a file's last record that the file does not use, by its entry's S1: CP/M 3 and
// cpmtools keep there the count of bytes the record holds, ISX (os isx) the count it does not
// use, as cpmtools reads it. Either way only 1 to 127 counts; anything else is a whole record.
int unused_bytes(const format& fmt, int s1)
{
    if (s1 < 1 || s1 >= record_bytes) return 0;
    // An S1 of 28 leaves 100 bytes unused, but under ISX it leaves 28.
    return fmt.os == os_kind::isx ? s1 : record_bytes - s1;
}

// Sizes, blocks, attributes and damage of a file whose entries are known.
void describe(const image& im, file& f)
{
    const format& fmt = im.fmt;
    // The sort is stable, so entries with the same number stay in directory order. The list holds
    // at least one entry, as back() below needs, because read_directory makes a file only when it
    // has an entry to add.
    std::stable_sort(f.entries.begin(), f.entries.end(), [&](int a, int b) {
        return entry_number(fmt, entry(im, a)) < entry_number(fmt, entry(im, b));
    });
    const unsigned char* last = entry(im, f.entries.back());
    const int highest = entry_number(fmt, last);

    for (int i : f.entries) {
        const unsigned char* e = entry(im, i);
        if (record_count_bad(e)) f.damage |= bad_record_count;
        for (int j = 0; j < fmt.blocks_per_entry; ++j) {
            const int b = block_slot(fmt, e, j);
            if (b == 0) continue;
            // A bad number is flagged and still kept in the list, so that file_data stops at it
            // instead of joining the blocks on either side.
            if (block_number_bad(fmt, b)) f.damage |= bad_block;
            f.blocks.push_back(b);
        }
        // With 2048-byte blocks, a last entry of 133 records holds 17024 bytes and must list at
        // least 9 blocks.
        if (listed_blocks(fmt, e) < blocks_for(fmt, held_records(fmt, e, entry_number(fmt, e) == highest)))
            f.damage |= too_few_blocks;
        if (record_count_short(fmt, e, entry_number(fmt, e) == highest)) f.damage |= short_extent;
        // One entry with the bit set is enough to give the whole file the attribute.
        f.read_only |= (e[entry_ext + attribute_read_only] & 0x80) != 0;
        f.system |= (e[entry_ext + attribute_system] & 0x80) != 0;
        f.archived |= (e[entry_ext + attribute_archived] & 0x80) != 0;
        for (int k = 0; k < f_attribute_bytes; ++k)
            if (e[entry_name + k] & 0x80) f.f_attributes |= 1u << k;
    }
    const entry_numbering numbering = number_entries(im, f);
    if (!numbering.gaps.empty()) f.damage |= missing_entry;
    if (!numbering.repeats.empty()) f.damage |= repeated_entry;

    // With exm 1 and 256 records per entry, a last entry of EX 3, RC 5 and S2 0 is number 1 and
    // holds 128 + 5 records, so the file has 256 + 133 = 389.
    f.records = static_cast<long long>(highest) * fmt.records_per_entry() + last_entry_records(fmt, last);
    f.bytes = f.records * record_bytes;
    // The test keeps an empty file with a stray S1 from getting a negative size.
    if (f.records > 0) f.bytes -= unused_bytes(fmt, last[entry_s1]);
}

}  // namespace

bool name_blank(const unsigned char* e)
{
    return std::all_of(e + entry_name, e + entry_name + name_bytes, [](unsigned char c) { return (c & 0x7F) == ' '; });
}

const unsigned char* stamp_slot(const image& im, int i)
{
    const int stamps = i | 3;  // the fourth entry of i's four
    // Where maxdir is no multiple of four, the last four reach past it; their fourth entry still
    // lies in the directory's blocks, where mkfs.cpm -t puts a stamps entry and cpmcp stamps them.
    const int room = im.fmt.dir_blocks * (im.fmt.blocksize / entry_bytes);
    if (!im.fmt.stamps() || i == stamps || stamps >= room) return nullptr;
    // Entry 5, for example, looks in entry 7 and takes the slot at byte 11. The room check above
    // must come first, since this entry may lie past maxdir.
    const unsigned char* e = entry(im, stamps);
    return e[entry_user] == stamps_entry ? e + 1 + (i & 3) * (stamp_slot_bytes + 2) : nullptr;
}

unsigned char* stamp_slot(image& im, int i)
{
    // The cast to const picks the other overload; without it this function would call itself
    // forever. Casting the result back is sound because the image passed in is not const.
    return const_cast<unsigned char*>(stamp_slot(static_cast<const image&>(im), i));
}

int listed_blocks(const format& f, const unsigned char* e)
{
    int n = 0;
    // Any non-zero number counts, even one that is bad or listed twice.
    for (int j = 0; j < f.blocks_per_entry; ++j) n += block_slot(f, e, j) != 0;
    return n;
}

int held_records(const format& f, const unsigned char* e, bool highest)
{
    // A lower entry counts as full whatever its RC says; record_count_short is what notices a
    // short one.
    return highest ? last_entry_records(f, e) : f.records_per_entry();
}

entry_numbering number_entries(const image& im, const file& f)
{
    entry_numbering numbering;
    int expected = 0, previous = -1;
    for (int i : f.entries) {
        const int k = entry_number(im.fmt, entry(im, i));
        // Numbers 0, 1, 1, 4 give a repeat of 1 and a gap from 2 to 3. `previous` is not moved on
        // a repeat, so a third entry of the same number is also paired with the first.
        if (k < expected) {
            numbering.repeats.push_back({k, previous, i});
            continue;
        }
        if (k > expected) numbering.gaps.push_back({expected, k - 1});
        expected = k + 1;
        previous = i;
    }
    return numbering;
}

catalog read_directory(const image& im)
{
    const format& fmt = im.fmt;
    catalog c{};
    c.claimed.assign(static_cast<std::size_t>(fmt.blocks), false);
    for (int i = 0; i < fmt.maxdir; ++i) {
        const unsigned char* e = entry(im, i);
        const int user = e[entry_user];
        if (user == free_entry) {
            ++c.free_entries;
            continue;
        }
        // Labels and stamps are passed over before any block is claimed, because their bytes are
        // not block numbers.
        if (kept_entry(fmt, e)) continue;
        for (int j = 0; j < fmt.blocks_per_entry; ++j)
            if (const int b = block_slot(fmt, e, j); b < fmt.blocks) c.claimed[b] = true;
        // This test comes after the claims, so that blocks named by an entry of no file still stay
        // out of the free count.
        if (user >= users) continue;
        const cpm_name name = masked_name(e);
        auto f = std::find_if(c.files.begin(), c.files.end(),
                              [&](const file& g) { return g.user == user && g.name == name; });
        if (f == c.files.end()) f = c.files.insert(c.files.end(), file{user, name, 0, 0, {}, {}, false, false, false, 0});
        f->entries.push_back(i);
    }
    c.claimed[0] = false;  // "no block"; the directory's own blocks are not counted below
    // Kept apart from `claimed`, which also covers entries that belong to no file. A block that
    // two files name is counted once as used.
    std::vector<bool> owned(static_cast<std::size_t>(fmt.blocks), false);
    for (file& f : c.files) {
        describe(im, f);
        for (int b : f.blocks)
            if (!block_number_bad(fmt, b)) owned[b] = true;
    }
    // Used and free need not add up to all file blocks: one claimed by no file, or unclaimed at or
    // past usable_blocks, is in neither count.
    for (int b = fmt.dir_blocks; b < fmt.blocks; ++b) {
        c.used_blocks += owned[b];
        c.free_blocks += b < fmt.usable_blocks && !c.claimed[b];
    }
    for (int b = 0; b < fmt.dir_blocks; ++b) c.claimed[b] = true;
    std::sort(c.files.begin(), c.files.end(), [](const file& a, const file& b) {
        return a.user != b.user ? a.user < b.user : a.name < b.name;
    });
    return c;
}

bool has_bad_sector(const image& im, const file& f)
{
    if (im.sectors.all_sound) return false;  // nor is any sector of the file
    const format& fmt = im.fmt;
    // Rounded up to whole sectors: 1000 bytes in 512-byte sectors make 2. A bad sector in the
    // unused rest of the last block is thus not held against the file.
    std::int64_t left = static_cast<std::int64_t>((f.bytes + fmt.seclen - 1) / fmt.seclen);
    for (int b : f.blocks) {
        // Stops where file_data stops, so both look at the same sectors.
        if (block_number_bad(fmt, b)) break;
        for (int i = 0; i < fmt.sectors_per_block && left > 0; ++i, --left)
            if (sector_marked_bad(im, fmt.block_sector(b) + i)) return true;
    }
    return false;
}

std::string display_name(const cpm_name& name)
{
    auto shown = [](unsigned char c) { return name_byte_sound(c) ? static_cast<char>(c) : '?'; };
    std::string text;
    // Only trailing spaces are padding; a space inside the name is shown.
    int name_end = name_bytes;
    while (name_end > 0 && name[name_end - 1] == ' ') --name_end;
    for (int i = 0; i < name_end; ++i) text += shown(name[i]);
    int ext_end = name_bytes + ext_bytes;
    while (ext_end > name_bytes && name[ext_end - 1] == ' ') --ext_end;
    if (ext_end > name_bytes) text += '.';
    for (int i = name_bytes; i < ext_end; ++i) text += shown(name[i]);
    return text;
}

std::string label(const file& f) { return std::to_string(f.user) + ":" + display_name(f.name); }

std::vector<unsigned char> file_data(const image& im, const file& f)
{
    std::vector<unsigned char> data;
    file_data(im, f, data);
    return data;
}

void file_data(const image& im, const file& f, std::vector<unsigned char>& data)
{
    const format& fmt = im.fmt;
    const std::size_t size = static_cast<std::size_t>(f.bytes);
    // Clearing keeps the vector's capacity, so a caller reading many files can reuse one buffer.
    data.clear();
    data.reserve(size);
    for (int b : f.blocks) {
        // A damaged file may name blocks the disk does not have; nothing is read for those.
        if (block_number_bad(fmt, b)) break;
        const std::int64_t first = fmt.block_sector(b);
        for (int i = 0; i < fmt.sectors_per_block && data.size() < size; ++i) {
            const unsigned char* from = logical_sector(im, first + i);
            // The last sector is cut to the size: 700 bytes in 512-byte sectors are copied as 512
            // and 188. If the blocks run out first, the data ends up shorter than f.bytes.
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(fmt.seclen), size - data.size());
            data.insert(data.end(), from, from + n);
        }
    }
}

pattern parse_pattern(std::string_view text)
{
    // The pattern starts as not valid and user 0, so each early return below gives one that
    // matches nothing.
    pattern p{false, 0, {}};
    p.bytes.fill(' ');
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        const std::string_view user = text.substr(0, colon);
        if (user == "*") {
            p.user = -1;
        } else {
            if (user.empty() || user.size() > 2 || !std::all_of(user.begin(), user.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return p;
            // One or two digits are taken, so "7" and "07" are the same user, while "32" is turned
            // away below.
            p.user = user.size() == 1 ? user[0] - '0' : (user[0] - '0') * 10 + user[1] - '0';
            if (p.user >= users) return p;
        }
        text.remove_prefix(colon + 1);
    }
    // Done after the user is cut off, so "3:*" means every file of user 3.
    if (text == "*") text = "*.*";
    // The split is at the first dot; a second one falls into the extension, where fill refuses it.
    const std::size_t dot = text.find('.');
    const std::string_view name = text.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // Fills one part; false if it is too long, or has anything after a '*' or a ':' or '.'.
    auto fill = [&](std::string_view part, int from, int size) {
        for (std::size_t i = 0; i < part.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(part[i]);
            if (c == '.' || c == ':') return false;
            // A '*' that ends a full part fills nothing; any other byte past the part is too many.
            if (c == '*' && i + 1 == part.size() && static_cast<int>(i) == size) return true;
            if (static_cast<int>(i) >= size) return false;
            if (c == '*') {
                // "AB*" becomes AB and six '?' in the name part.
                std::fill(p.bytes.begin() + from + static_cast<int>(i), p.bytes.begin() + from + size, '?');
                return i + 1 == part.size();
            }
            p.bytes[from + i] = upper(c);
        }
        return true;
    };
    // An empty name is refused, as in ".TXT" or "3:", but an empty extension is allowed and stays
    // all spaces.
    p.valid = !name.empty() && fill(name, 0, name_bytes) && fill(ext, name_bytes, ext_bytes);
    return p;
}

selection select_files(const catalog& c, const char* const* patterns, int count)
{
    std::vector<pattern> parsed;
    for (int i = 0; i < count; ++i) {
        parsed.push_back(parse_pattern(patterns[i]));
        // A malformed pattern matches nothing and so is reported here too. The pointer returned is
        // the caller's own string.
        if (std::none_of(c.files.begin(), c.files.end(), [&](const file& f) { return matches(parsed.back(), f); }))
            return {{}, patterns[i]};
    }
    selection s{{}, nullptr};
    // Going through files outside and patterns inside keeps catalog order and adds a file once,
    // however many patterns match it.
    for (const file& f : c.files)
        if (parsed.empty() || std::any_of(parsed.begin(), parsed.end(), [&](const pattern& p) { return matches(p, f); }))
            s.files.push_back(&f);
    return s;
}

bool names_alike(const cpm_name& a, const cpm_name& b)
{
    // Bit 7 is masked before the case is folded, since upper leaves bytes above 0x7F as they are.
    return std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) { return upper(x & 0x7F) == upper(y & 0x7F); });
}

bool matches(const pattern& p, const file& f)
{
    if (!p.valid || (p.user >= 0 && p.user != f.user)) return false;
    // A '?' also matches a padding space, so "A?" picks the file named A. A '?' in the file's own
    // name is no wildcard.
    for (int i = 0; i < name_bytes + ext_bytes; ++i)
        if (p.bytes[i] != '?' && p.bytes[i] != upper(f.name[i])) return false;
    return true;
}

}  // namespace disk
