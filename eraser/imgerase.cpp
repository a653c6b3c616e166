// imgerase: not written yet.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "imgerase: not written yet\n");
    return 1;
}
