// The Teledisk decoder run on arbitrary bytes, with what it must guarantee checked: used by the
// fuzz target and, on saved inputs, by the regular tests.
#pragma once

#include <cstddef>
#include <string>

namespace test {

// Empty when every check holds; otherwise what failed. The input is a file as it is.
std::string check_td0_input(const unsigned char* data, std::size_t size);

}  // namespace test
