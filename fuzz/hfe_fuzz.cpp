// libFuzzer target: the HFE decoder on arbitrary bytes, and its encoder on what it decoded.
#include <cstdio>
#include <cstdlib>

#include "hfe_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string failure = test::check_hfe_input(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
