// imgraw: not written yet.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "imgraw: not written yet\n");
    return 1;
}
