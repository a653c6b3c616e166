// What the tests of imgattr and imgren share: definitions of os 2.2, os 3 and p2dos formats of two
// shapes (and one of os zsys), for our programs and for cpmtools alike, and a disk that cpmtools made and filled in
// each, framed as a D88 image.
#pragma once

#include <string>
#include <vector>

#include "d88_frame.h"
#include "support.h"

namespace changer {

using test::bytes;

// Shape a: 80 cylinders on one side of 16 sectors of 256 bytes, blocks of 2K (an entry two
// logical extents). Shape b: 8-inch, 77 cylinders of 26 sectors of 128 bytes in FM, blocks of
// 1K (an entry one extent).
inline const std::string diskdefs = R"(diskdef a22
  seclen 256
  tracks 80
  sectrk 16
  blocksize 2048
  maxdir 128
  boottrk 2
  os 2.2
  d88:cylinders 80
  d88:heads 1
  d88:sectors 16
end
diskdef a3
  seclen 256
  tracks 80
  sectrk 16
  blocksize 2048
  maxdir 128
  boottrk 2
  os 3
  d88:cylinders 80
  d88:heads 1
  d88:sectors 16
end
diskdef ap2
  seclen 256
  tracks 80
  sectrk 16
  blocksize 2048
  maxdir 128
  boottrk 2
  os p2dos
  d88:cylinders 80
  d88:heads 1
  d88:sectors 16
end
diskdef b22
  seclen 128
  tracks 77
  sectrk 26
  blocksize 1024
  maxdir 64
  boottrk 2
  os 2.2
  d88:cylinders 77
  d88:heads 1
  d88:sectors 26
  d88:density fm
end
diskdef b3
  seclen 128
  tracks 77
  sectrk 26
  blocksize 1024
  maxdir 64
  boottrk 2
  os 3
  d88:cylinders 77
  d88:heads 1
  d88:sectors 26
  d88:density fm
end
diskdef bp2
  seclen 128
  tracks 77
  sectrk 26
  blocksize 1024
  maxdir 64
  boottrk 2
  os p2dos
  d88:cylinders 77
  d88:heads 1
  d88:sectors 26
  d88:density fm
end
diskdef bzs
  seclen 128
  tracks 77
  sectrk 26
  blocksize 1024
  maxdir 64
  boottrk 2
  os zsys
  d88:cylinders 77
  d88:heads 1
  d88:sectors 26
  d88:density fm
end
)";

struct disk_kind {
    const char* format;
    bool stamps;  // made by mkfs.cpm -t
    test::d88_shape shape;
    long directory;  // raw offset of the directory
};
inline const test::d88_shape shape_a{80, 1, {16, 256, false}, {16, 256, false}, 0};
inline const test::d88_shape shape_b{77, 1, {26, 128, true}, {26, 128, true}, 0};
inline const std::vector<disk_kind>& kinds()
{
    static const std::vector<disk_kind> all = {
        {"a22", false, shape_a, 2 * 16 * 256}, {"a3", false, shape_a, 2 * 16 * 256}, {"a3", true, shape_a, 2 * 16 * 256},
        {"b22", false, shape_b, 2 * 26 * 128}, {"b3", false, shape_b, 2 * 26 * 128}, {"b3", true, shape_b, 2 * 26 * 128},
        {"ap2", false, shape_a, 2 * 16 * 256}, {"ap2", true, shape_a, 2 * 16 * 256},
        {"bp2", false, shape_b, 2 * 26 * 128}, {"bp2", true, shape_b, 2 * 26 * 128},
    };
    return all;
}
inline std::string kind_name(const disk_kind& k) { return std::string(k.format) + (k.stamps ? " with stamps" : ""); }

// A folder with the definitions (unless `plain`: shape a is the default disk's, which a writer
// then cannot tell from it), where our programs and cpmtools run.
struct workspace {
    test::temp_dir dir;
    explicit workspace(bool plain = false)
    {
        if (!plain) test::write_file(dir / "diskdefs", bytes(diskdefs.begin(), diskdefs.end()));
    }

    test::run_result sh(const std::string& command) const { return test::run(dir.path(), command + " 2>&1"); }
    test::streams_result ours(const std::string& program, const std::string& args) const
    {
        return test::run_apart(dir.path(), test::program(program) + " " + args);
    }
    bytes read(const std::string& name) const { return test::read_file(dir / name); }
    void write(const std::string& name, const bytes& data) const { test::write_file(dir / name, data); }
};

// The files cpmcp puts on the disk, by user: a.txt (one entry), big.bin (40,000 bytes: two
// entries of shape a, three of shape b), c.com, and 3:b.txt; then cpmchattr gives c.com every
// attribute and 3:b.txt the read-only one. The raw disk, as disk.img in the workspace too.
inline bytes filled_disk(const workspace& ws, const disk_kind& k)
{
    ws.write("disk.img", bytes(static_cast<std::size_t>(k.shape.raw_bytes()), 0xE5));
    ws.write("a.txt", test::pattern(100, 1));
    ws.write("big.bin", test::pattern(40000, 2));
    ws.write("c.com", test::pattern(3000, 3));
    ws.write("b.txt", test::pattern(500, 4));
    const std::string f = std::string(" -f ") + k.format + " disk.img ";
    const test::run_result made = ws.sh(std::string("mkfs.cpm") + (k.stamps ? " -t" : "") + f + "&& cpmcp" + f +
                                        "a.txt big.bin c.com 0: && cpmcp" + f + "b.txt 3: && cpmchattr" + f +
                                        "1234rsa 0:c.com && cpmchattr" + f + "r 3:b.txt");
    EXPECT_EQ(made.status, 0) << made.output;
    bytes raw = ws.read("disk.img");
    // mkfs.cpm leaves the label's own stamps 0xE5 bytes, which fsck.cpm takes for a bad hour and
    // minute: no date, as imgnew writes it, instead.
    if (raw.at(k.directory) == 0x20) std::fill_n(raw.begin() + k.directory + 24, 8, 0);
    ws.write("disk.img", raw);
    return raw;
}

// The raw offset of the first directory entry of user `user` and the 11 name bytes `name`
// (attribute bits aside), -1 for none.
inline long entry_of(const bytes& raw, const disk_kind& k, int user, const std::string& name)
{
    const int entries = k.shape.track.bytes == 256 ? 128 : 64;
    for (int i = 0; i < entries; ++i) {
        const long at = k.directory + 32L * i;
        bool same = raw[at] == user;
        for (int j = 0; j < 11 && same; ++j) same = (raw[at + 1 + j] & 0x7F) == static_cast<unsigned char>(name[j]);
        if (same) return at;
    }
    return -1;
}

// The stamps entries (user byte 0x21) of a raw disk, back to back.
inline bytes stamps_of(const bytes& raw, const disk_kind& k)
{
    const int entries = k.shape.track.bytes == 256 ? 128 : 64;
    bytes all;
    for (int i = 3; i < entries; i += 4)
        if (raw.at(k.directory + 32L * i) == 0x21) all.insert(all.end(), raw.begin() + k.directory + 32L * i, raw.begin() + k.directory + 32L * i + 32);
    return all;
}

// What fsck.cpm -n says of a raw disk: empty when it finds no error, else all it printed.
inline std::string fsck_errors(const workspace& ws, const std::string& format, const bytes& raw)
{
    ws.write("check.img", raw);
    const test::run_result r = ws.sh("fsck.cpm -n -f " + format + " check.img");
    return r.status == 0 && r.output.find("Error") == std::string::npos ? "" : r.output;
}

}  // namespace changer
