// The DSK decoder run on arbitrary bytes, with what a decoded disk must guarantee checked, and
// its encoder on what it decoded: used by the fuzz target and, on saved inputs, by the regular
// tests.
#pragma once

#include <cstddef>
#include <string>

#include "decoded.h"
#include "decoded_compare.h"

namespace test {

// Empty when every check holds; otherwise what failed. A file that decodes is encoded, and where
// the encoder reports no loss, what it wrote decodes to the same disk.
std::string check_dsk_input(const unsigned char* data, std::size_t size);

}  // namespace test
