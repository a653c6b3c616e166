// The programs' whole runs over bytes in memory (runs.h), natively, where the sanitizers see
// them: a write to disk N of a set keeps every other byte of the file, and refusals are the
// programs' lines. The web_library test holds every run against the programs themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runs.h"

using namespace disk;

namespace {

std::vector<unsigned char> blank_disk() { return new_disk(default_format(), nullptr, 0, "").bytes; }

}  // namespace

TEST(Runs, AWriteToOneDiskOfASetKeepsTheOthersByteForByte)
{
    const std::vector<unsigned char> one = blank_disk();
    std::vector<unsigned char> set = one;
    set.insert(set.end(), one.begin(), one.end());
    set.insert(set.end(), one.begin(), one.end());
    run_options o;
    o.disk = "2";
    const std::vector<unsigned char> data(1000, 'x');
    const run_result stored = run_stow(set, {{"dir/a.txt", data}}, o);
    ASSERT_EQ(stored.status, 0) << stored.refusal;
    ASSERT_EQ(stored.bytes.size(), set.size());
    EXPECT_TRUE(std::equal(one.begin(), one.end(), stored.bytes.begin()));
    EXPECT_TRUE(std::equal(one.begin(), one.end(), stored.bytes.end() - static_cast<long>(one.size())));
    EXPECT_NE(run_dir(stored.bytes, {}, o).text.find("A.TXT"), std::string::npos);

    const run_result erased = run_erase(stored.bytes, {"a.txt"}, o);
    ASSERT_EQ(erased.status, 0) << erased.refusal;
    EXPECT_EQ(run_dir(erased.bytes, {}, o).text, run_dir(set, {}, o).text);
}

TEST(Runs, RefusalsAreTheProgramsLines)
{
    const std::vector<unsigned char> junk(1000, 0);
    run_options named;
    named.name = "junk.d88";
    EXPECT_EQ(run_dir(junk, {}, named).refusal, "bad image junk.d88");
    const run_result checked = run_check(junk, named);
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.text.find("junk.d88: "), std::string::npos);
    run_options fourth;
    fourth.disk = "4";
    EXPECT_EQ(run_to_raw(blank_disk(), fourth).refusal, "no disk 4 in image.d88");
    fourth.disk = "0";
    EXPECT_EQ(run_erase(blank_disk(), {"x"}, fourth).refusal, "bad disk number 0: disks count from 1");
    EXPECT_EQ(run_fetch(blank_disk(), {"x.txt"}, {}).refusal, "no file x.txt");
    run_options unknown;
    unknown.format = "nosuch";
    EXPECT_EQ(run_new(unknown).refusal, "unknown format nosuch");
    EXPECT_EQ(run_from_raw(junk, named).refusal, "bad raw image junk.d88: 1000 bytes, not 327680");
}
