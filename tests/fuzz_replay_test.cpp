/*
 * Runs saved fuzz inputs through their check functions as ordinary GoogleTest cases. Each test
 * pairs a target's directory name with the check for it, and replay feeds that check one file at a
 * time. A check reports a fault as text, so an empty string means the input passed.
 */
#include <gtest/gtest.h>

#include "checker_check.h"
#include "diskdefs_check.h"
#include "dsk_check.h"
#include "hfe_check.h"
#include "imd_check.h"
#include "reader_check.h"
#include "stow_check.h"
#include "teledisk_check.h"
#include "support.h"

namespace {

using check = std::string (*)(const unsigned char*, std::size_t);

// Every saved input of a fuzz target, its seeds and any that once found a fault, passes its checks.
void replay(const std::string& target, check run)
{
    // FUZZ_DIR has to be a string literal, because it is joined to the folder names at compile
    // time.
    for (const std::string folder : {FUZZ_DIR "/corpus/", FUZZ_DIR "/regressions/"})
        for (const std::string& name : test::list_dir(folder + target)) {
            // Dot files, such as a .gitkeep, are not inputs.
            if (name.starts_with(".")) continue;
            const test::bytes input = test::read_file(folder + target + "/" + name);
            // EXPECT_EQ lets the loop go on after a failure, so one run names all the failing
            // files.
            EXPECT_EQ(run(input.data(), input.size()), "") << folder << target << "/" << name;
        }
}

}  // namespace

TEST(FuzzInputs, PassTheAdderChecks) { replay("stow_fuzz", test::check_stow_input); }
TEST(FuzzInputs, PassTheReaderChecks) { replay("reader_fuzz", test::check_any_reader_input); }
TEST(FuzzInputs, PassTheCheckerChecks) { replay("checker_fuzz", test::check_checker_input); }
TEST(FuzzInputs, PassTheDiskdefsChecks) { replay("diskdefs_fuzz", test::check_diskdefs_input); }
TEST(FuzzInputs, PassTheImageDiskChecks) { replay("imd_fuzz", test::check_imd_input); }
TEST(FuzzInputs, PassTheTelediskChecks) { replay("td0_fuzz", test::check_td0_input); }
TEST(FuzzInputs, PassTheDskChecks) { replay("dsk_fuzz", test::check_dsk_input); }
TEST(FuzzInputs, PassTheHfeChecks) { replay("hfe_fuzz", test::check_hfe_input); }
