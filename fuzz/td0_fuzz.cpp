// libFuzzer target: arbitrary bytes through the Teledisk decoder.
#include <cstdio>
#include <cstdlib>

#include "teledisk_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string failure = test::check_td0_input(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
