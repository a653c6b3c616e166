#include "peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace test {

namespace {

bool have(const std::string& tool)
{
    return run("/", "command -v " + tool + " >/dev/null 2>&1").status == 0;
}

}  // namespace

void expect_cpmtools_agree(const bytes& image, const std::vector<stored_file>& files)
{
    for (const char* tool : {"fsck.cpm", "cpmls", "cpmcp"})
        ASSERT_TRUE(have(tool)) << tool << " is missing: install Debian's cpmtools";
    temp_dir dir;
    write_diskdefs(dir);
    write_file(dir / "disk.img", raw(image));
    const std::string f = std::string(" -f ") + diskdef + " ";

    const run_result fsck = run(dir.path(), "fsck.cpm -n" + f + "disk.img 2>&1");
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(fsck.output.find("Error"), std::string::npos) << fsck.output;

    // cpmls prints a "N:" line before the names of each user N.
    std::vector<std::string> expected, listed;
    for (const stored_file& file : files) expected.push_back("0:" + file.name);
    const run_result ls = run(dir.path(), "cpmls" + f + "disk.img 2>&1");
    EXPECT_EQ(ls.status, 0) << ls.output;
    std::istringstream lines(ls.output);
    std::string user = "?";
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == ':')
            user = line;
        else if (!line.empty())
            listed.push_back(user + line);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected) << ls.output;

    for (const stored_file& file : files) {
        const run_result cp = run(dir.path(), "cpmcp" + f + "disk.img " + quote("0:" + file.name) + " out 2>&1");
        ASSERT_EQ(cp.status, 0) << file.name << ": " << cp.output;
        EXPECT_TRUE(same(read_file(dir / "out"), file.data)) << file.name;
        run(dir.path(), "rm -f out");
    }
}

void expect_floptool_agree(const bytes& image)
{
    ASSERT_TRUE(have("floptool")) << "floptool is missing: install Debian's mame-tools";
    temp_dir dir;
    write_file(dir / "disk.d88", image);
    const run_result id = run(dir.path(), "floptool identify disk.d88 2>&1");
    EXPECT_EQ(id.status, 0) << id.output;
    EXPECT_NE(id.output.find("D88 disk image"), std::string::npos) << id.output;

    const run_result convert = run(dir.path(), "floptool flopconvert d88 mfi disk.d88 disk.mfi 2>&1");
    ASSERT_EQ(convert.status, 0) << convert.output;
    const bytes mfi = read_file(dir / "disk.mfi");
    ASSERT_GE(mfi.size(), 24u);
    const std::string magic(mfi.begin(), mfi.begin() + 15);
    EXPECT_EQ(magic, "MAMEFLOPPYIMAGE");
    EXPECT_EQ(disk::get4(&mfi[16]), 80u) << "cylinders";
    EXPECT_EQ(disk::get4(&mfi[20]), 1u) << "heads";
}

}  // namespace test
