// libFuzzer target: arbitrary bytes as an ImageDisk file.
#include <cstdio>
#include <cstdlib>

#include "imd_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string failure = test::check_imd_input(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
