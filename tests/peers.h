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

// floptool identifies the image as D88 and converts it to MFI as 80 cylinders on one head.
void expect_floptool_agree(const bytes& image);

}  // namespace test
