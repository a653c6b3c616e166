#include "reader_check.h"

namespace test {

std::string check_reader_input(const unsigned char*, std::size_t) { return {}; }

}  // namespace test
