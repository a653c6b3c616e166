// The adder's whole in-memory path run on arbitrary bytes, with what it must guarantee checked:
// used by the fuzz target and, on saved inputs, by the regular tests.
//
// Input: byte 0 holds the number of host files (bits 0-1) and the image mode (bit 2). Then 6
// bytes per host file: its size in units of 5 bytes (2 bytes, high first) and a 4-byte path. The
// rest is the image: in raw mode the bytes as they are, whatever their length; otherwise patches
// over a blank, well-formed image, each a 3-byte offset (high first), a length byte and the bytes.
#pragma once

#include <cstddef>
#include <string>

namespace test {

// Empty when every check holds; otherwise what failed.
std::string check_stow_input(const unsigned char* data, std::size_t size);

// Contents for host file i of a fuzz input: a window into one fixed pattern, different for every
// i, long enough for the largest host file.
const unsigned char* host_contents(int i);

}  // namespace test
