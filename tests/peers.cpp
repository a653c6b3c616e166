/*
 * Runs outside tools on an image in a temporary directory and turns their printed output into
 * values that a test can compare. The cpmtools check goes from file system check to listing to
 * extraction, read_cpmls parses two listing styles into sorted lines and totals, and the floptool
 * check looks at the header of a converted file. The parsing relies on the headings and column
 * positions that cpmls prints.
 */
#include "peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace test {

namespace {

// The shell's own lookup answers through its exit status, so the tool itself is not started.
bool have(const std::string& tool)
{
    return run("/", "command -v " + tool + " >/dev/null 2>&1").status == 0;
}

std::string upper(std::string text)
{
    for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

std::string trimmed(const std::string& text)
{
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

}  // namespace

// An ASSERT that fails leaves this function but not its caller, which is why the function returns
// void and the test goes on after it.
void expect_cpmtools_agree(const bytes& image, const std::vector<stored_file>& files)
{
    for (const char* tool : {"fsck.cpm", "cpmls", "cpmcp"})
        ASSERT_TRUE(have(tool)) << tool << " is missing: install Debian's cpmtools";
    temp_dir dir;
    // The tools run with this directory as their current one, so the format definition has to be
    // there before the first of them starts.
    write_diskdefs(dir);
    write_file(dir / "disk.img", raw(image));
    const std::string f = std::string(" -f ") + diskdef + " ";

    const run_result fsck = run(dir.path(), "fsck.cpm -n" + f + "disk.img 2>&1");
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    // The text is searched as well as the status, so a reported error fails the check even if the
    // exit status is 0.
    EXPECT_EQ(fsck.output.find("Error"), std::string::npos) << fsck.output;

    // cpmls prints a "N:" line before the names of each user N.
    std::vector<std::string> expected, listed;
    for (const stored_file& file : files) expected.push_back("0:" + file.name);
    const run_result ls = run(dir.path(), "cpmls" + f + "disk.img 2>&1");
    EXPECT_EQ(ls.status, 0) << ls.output;
    std::istringstream lines(ls.output);
    // A name printed before any heading becomes "?name" and so matches no expected line.
    std::string user = "?";
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == ':')
            user = line;
        else if (!line.empty())
            listed.push_back(user + line);
    }
    // Sorting both sides drops the order of the listing from the comparison, while a missing,
    // extra or repeated name still shows.
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected) << ls.output;

    for (const stored_file& file : files) {
        const run_result cp = run(dir.path(), "cpmcp" + f + "disk.img " + quote("0:" + file.name) + " out 2>&1");
        ASSERT_EQ(cp.status, 0) << file.name << ": " << cp.output;
        EXPECT_TRUE(same(read_file(dir / "out"), file.data)) << file.name;
        // Removed so that the next extraction cannot be compared with this file's bytes.
        run(dir.path(), "rm -f out");
    }
}

// cpmls -l gives the sizes ("N:" before the files of user N, the name last on each line);
// cpmls -F the kilobytes, the attributes and the totals.
cpmls_view read_cpmls(const std::string& dir, const std::string& format, const std::string& raw_name,
                      const std::string& type)
{
    cpmls_view v;
    const std::string f = (type.empty() ? "" : " -T " + type) + " -f " + format + " " + quote(raw_name) + " 2>&1";
    const run_result l = run(dir, "cpmls -l" + f);
    EXPECT_EQ(l.status, 0) << l.output;
    std::istringstream long_lines(l.output);
    std::string user = "?";
    for (std::string line; std::getline(long_lines, line);) {
        if (!line.empty() && line.back() == ':') {
            user = line;
        } else if (!line.empty()) {
            std::istringstream words(line);
            std::string mode, size, name;
            words >> mode >> size;
            // A failed read at the end of the line leaves the string as it was, so name ends up
            // holding the last word.
            while (words >> name) {}
            // std::stoi stops at the colon, so the heading "0:" gives 0. A heading must precede
            // the first file, as "?" would make it throw.
            v.sizes.push_back(std::to_string(std::stoi(user)) + ":" + upper(name) + " " + size);
        }
    }

    const run_result d = run(dir, "cpmls -F" + f);
    EXPECT_EQ(d.status, 0) << d.output;
    std::istringstream dir_lines(d.output);
    bool in_files = false;  // from the dashes under a user's heading to the next heading or totals
    for (std::string line; std::getline(dir_lines, line);) {
        if (const std::size_t at = line.find("User "); line.starts_with("Directory For") && at != std::string::npos) {
            user = std::to_string(std::stoi(line.substr(at + 5))) + ":";
            in_files = false;
        } else if (line.starts_with("------------")) {
            in_files = true;
        } else if (line.starts_with("Total")) {
            in_files = false;
            if (const std::size_t at = line.find("Total 1k Blocks ="); at != std::string::npos) {
                // The 17 is the length of the label searched for, and std::stol skips the blanks
                // after it and stops at the first non-digit.
                v.used_kib = std::stol(line.substr(at + 17));
                const std::size_t entries = line.find("Drive A:");
                // The search starts at "Drive A:", so a slash earlier in the line is passed over:
                // "Drive A: 3/128" gives 3 taken of 128.
                const std::size_t slash = line.find('/', entries);
                v.used_entries = std::stol(line.substr(entries + 8));
                v.max_entries = std::stol(line.substr(slash + 1));
            }
        } else if (in_files && line.size() > 12) {
            // NAME (8) space EXT (3), then "Nk", records, the attribute letters if any, "None".
            const std::string name = trimmed(line.substr(0, 8)), ext = trimmed(line.substr(9, 3));
            std::istringstream words(line.substr(12));
            std::string kib, records, word, shown;
            words >> kib >> records;
            while (words >> word && word != "None")
                for (char c : word) shown += c == 'R' ? " R/O" : c == 'S' ? " SYS" : c == 'A' ? " ARC" : " ?";
            // The unit's last letter is put in upper case: NAME "FOO", EXT "COM", "2k" and the
            // letter R under user 0 become "0:FOO.COM 2K R/O".
            kib.back() = 'K';
            v.space.push_back(user + name + (ext.empty() ? "" : ".") + ext + " " + kib + shown);
        }
    }
    std::sort(v.sizes.begin(), v.sizes.end());
    std::sort(v.space.begin(), v.space.end());
    return v;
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
    // The counts read below are four bytes each at 16 and 20, so 24 bytes must be there.
    ASSERT_GE(mfi.size(), 24u);
    const std::string magic(mfi.begin(), mfi.begin() + 15);
    EXPECT_EQ(magic, "MAMEFLOPPYIMAGE");
    EXPECT_EQ(disk::get4(&mfi[16]), 80u) << "cylinders";
    EXPECT_EQ(disk::get4(&mfi[20]), 1u) << "heads";
}

}  // namespace test
