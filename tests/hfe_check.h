// The HFE decoder run on arbitrary bytes, with what it must guarantee checked: used by the fuzz
// target and, on saved inputs, by the regular tests.
#pragma once

#include <cstddef>
#include <string>

namespace test {

// Empty when every check holds; otherwise what failed. Whatever the input, decoding ends with a
// reason or none, and every sector's data lies inside what it decoded; a file that decodes is
// encoded, what that wrote decodes, and where the encoder reports no loss, to the same disk (a
// rate of 300 kbps or none read as 250, which is how it is written; a track without sectors in
// the disk's recording), which encodes to the same bytes again.
std::string check_hfe_input(const unsigned char* data, std::size_t size);

}  // namespace test
