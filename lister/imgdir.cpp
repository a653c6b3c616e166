// imgdir: not written yet.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "imgdir: not written yet\n");
    return 1;
}
