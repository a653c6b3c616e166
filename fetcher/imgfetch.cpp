// imgfetch: not written yet.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "imgfetch: not written yet\n");
    return 1;
}
