// libFuzzer target: arbitrary bytes as an input image and host files for the adder.
#include <cstdio>
#include <cstdlib>

#include "stow_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string failure = test::check_stow_input(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
