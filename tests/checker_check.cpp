#include "checker_check.h"

namespace test {

std::string check_checker_input(const unsigned char*, std::size_t) { return {}; }

}  // namespace test
