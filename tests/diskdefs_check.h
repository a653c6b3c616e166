// The diskdefs parser run on arbitrary text, with what an accepted format must guarantee checked:
// used by the fuzz target and, on saved inputs, by the regular tests.
//
// Input: the text of a diskdefs file. It is parsed for the name of its first diskdef line and
// for a few fixed names (t and the default disk's).
#pragma once

#include <cstddef>
#include <string>

namespace test {

// Empty when every check holds; otherwise what failed.
std::string check_diskdefs_input(const unsigned char* data, std::size_t size);

}  // namespace test
