#include "checker_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "check.h"
#include "directory.h"
#include "image.h"
#include "stow.h"
#include "stow_check.h"

namespace test {

namespace {

using namespace disk;

// What the checker says of an image file of `size` bytes whose first bytes are `file`, checked
// against what the reader makes of the same bytes.
template <class Bytes>
std::string check_against_reader(const Bytes& file, std::size_t size, bool& clean)
{
    static image checked, opened;
    checked.bytes.assign(file.begin(), file.end());
    const std::vector<problem> problems = check_image(checked, size);
    clean = problems.empty();
    // A sector header or directory entry named lies whole in the file, past the header.
    const long end = static_cast<long>(std::min<std::size_t>(size, image_bytes));
    for (const problem& p : problems) {
        const bool in_record = p.kind >= problem_kind::sector_cylinder && p.kind <= problem_kind::sector_status &&
                               p.kind != problem_kind::sector_missing;
        const bool in_entry = p.kind >= problem_kind::entry_user && p.kind <= problem_kind::entry_block_count;
        if ((in_record || in_entry) && (p.offset < header_bytes || p.offset + (in_record ? sector_record_bytes : entry_bytes) > end))
            return "a problem placed outside the image in the file";
        if (p.track < -1 || p.track >= track_table_entries / 2 || p.entry < -1 || p.entry >= directory_entries)
            return "a problem names a track or entry that cannot be";
    }

    opened.bytes.assign(file.begin(), file.end());
    if (!open_image(opened, size)) return clean ? "clean, but the reader refuses the image" : "";
    for (const disk::file& f : read_directory(opened).files)
        if (f.damage && clean) return "clean, but the reader finds " + label(f) + " damaged";
    return {};
}

}  // namespace

// Input: byte 0 chooses the mode. Raw (bit 0): the rest is the whole image file. Otherwise a
// fresh image, then with bit 1 a file length from the next 3 bytes and with bit 2 up to three
// host files (2 bytes of size, 4 of name each) after a count in the next byte, then patches of
// 3 bytes of offset, 1 of length and the bytes.
std::string check_checker_input(const unsigned char* data, std::size_t size)
{
    if (size == 0) return {};
    static std::array<unsigned char, image_bytes> file;
    bool clean = false;
    if (data[0] & 1) {
        file.fill(0);
        std::memcpy(file.data(), data + 1, std::min<std::size_t>(size - 1, image_bytes));
        return check_against_reader(file, size - 1, clean);
    }

    std::size_t at = 1, length = image_bytes;
    if ((data[0] & 2) && at + 3 <= size) {
        length = (std::size_t{data[at]} << 16 | data[at + 1] << 8 | data[at + 2]) % (image_bytes + 8192);
        at += 3;
    }
    struct host_file {
        long size;
        std::string path;
    };
    std::vector<host_file> files;
    if ((data[0] & 4) && at < size) {
        const int count = data[at++] % 4;
        for (int i = 0; i < count && at + 6 <= size; ++i, at += 6) {
            // Names as people type them: printable bytes.
            std::string path;
            for (int j = 2; j < 6; ++j) path += static_cast<char>(0x20 + data[at + j] % 95);
            files.push_back({std::min<long>((long{data[at]} << 8 | data[at + 1]) * 5, stow::default_host_file_bytes), path});
        }
    }
    file = blank_image();
    while (at + 4 <= size) {
        const std::size_t offset = (std::size_t{data[at]} << 16 | data[at + 1] << 8 | data[at + 2]) % image_bytes;
        std::size_t n = data[at + 3];
        at += 4;
        n = std::min({n, size - at, image_bytes - offset});
        std::memcpy(file.data() + offset, data + at, n);
        at += n;
    }
    if (length < image_bytes) std::fill(file.begin() + length, file.end(), 0);
    if (std::string failure = check_against_reader(file, length, clean); !failure.empty()) return failure;
    if (!clean || files.empty()) return {};

    // The adder keeps a clean image clean, after every file that it stores.
    static stow::state s;
    s.image.bytes.assign(file.begin(), file.end());
    if (!stow::open_image(s, length)) return "clean, but the adder refuses the image";
    for (int i = 0; i < static_cast<int>(files.size()); ++i) {
        if (stow::store(s, stow::name_of(files[i].path), host_contents(i), files[i].size) != stow::outcome::ok) break;
        if (std::string failure = check_against_reader(s.image.bytes, length, clean); !failure.empty()) return failure;
        if (!clean) return "storing host file " + std::to_string(i) + " made a clean image unclean";
    }
    return {};
}

}  // namespace test
