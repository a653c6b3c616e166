// Checks of an image by independent readers of the same formats: cpmtools for the CP/M file
// system, floptool (mame-tools) for the D88 container. A missing peer is a failure, not a skip.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace test {

// A file as cpmtools should see it: its lower-case name, and the bytes cpmcp extracts.
struct stored_file {
    std::string name;
    bytes data;
};

// cpmtools agrees with the image: fsck.cpm -n finds no error, cpmls lists exactly `files` (for
// user 0) and cpmcp extracts each of them intact.
void expect_cpmtools_agree(const bytes& image, const std::vector<stored_file>& files);

// What cpmls says of a raw disk, in the terms of imgdir's listing: "U:NAME.EXT BYTES" for each
// file from cpmls -l, "U:NAME.EXT KIBK ATTRIBUTES" from cpmls -F (both sorted), and the
// kilobytes used, the entries taken and the directory's size from the totals of cpmls -F.
struct cpmls_view {
    std::vector<std::string> sizes, space;
    long used_kib = -1, used_entries = -1, max_entries = -1;
};

// Runs cpmls -l and cpmls -F with "-f format" on `raw_name` in `dir` (whose diskdefs names the
// format) and reads what they print; with `type`, on an image of that libdsk type ("-T imd").
cpmls_view read_cpmls(const std::string& dir, const std::string& format, const std::string& raw_name,
                      const std::string& type = "");

// floptool identifies the image as D88 and converts it to MFI as 80 cylinders on one head.
void expect_floptool_agree(const bytes& image);

}  // namespace test
