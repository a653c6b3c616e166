#pragma once

#include <cstddef>
#include <string>

namespace test {

// Empty when every check holds; otherwise what failed.
std::string check_reader_input(const unsigned char* data, std::size_t size);

}  // namespace test
