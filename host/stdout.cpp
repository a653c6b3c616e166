#include "stdout.h"

#include <signal.h>

#include <cstdio>

namespace host {

// Past a file-size limit a write then fails (EFBIG) instead of killing the process, as once an
// output file is open.
void use_standard_output() { signal(SIGXFSZ, SIG_IGN); }

bool standard_output_written()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fputs("cannot write standard output\n", stderr);
    return false;
}

}  // namespace host
