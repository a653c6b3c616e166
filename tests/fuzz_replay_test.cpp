#include <gtest/gtest.h>

#include "stow_check.h"
#include "support.h"

// Every saved fuzz input, the seeds and any that once found a fault, passes the checks.
TEST(FuzzInputs, PassTheAdderChecks)
{
    int replayed = 0;
    for (const std::string folder : {FUZZ_DIR "/corpus", FUZZ_DIR "/regressions"})
        for (const std::string& name : test::list_dir(folder)) {
            if (name.starts_with(".")) continue;
            const test::bytes input = test::read_file(folder + "/" + name);
            EXPECT_EQ(test::check_stow_input(input.data(), input.size()), "") << folder << "/" << name;
            ++replayed;
        }
    EXPECT_GT(replayed, 0) << "no saved inputs found";
}
