// imgcheck: not written yet.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "imgcheck: not written yet\n");
    return 1;
}
