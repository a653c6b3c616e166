// The ImageDisk decoder run on arbitrary bytes, with what it must guarantee checked: used by the
// fuzz target and, on saved inputs, by the regular tests.
#pragma once

#include <cstddef>
#include <string>

namespace test {

// Empty when every check holds; otherwise what failed. Whatever the input, decoding ends with a
// reason or none; what it decoded (all of it, or the tracks before the fault) encodes without a
// loss, and that decodes to the same disk.
std::string check_imd_input(const unsigned char* data, std::size_t size);

}  // namespace test
