#include <gtest/gtest.h>

#include <string>

#include "stow.h"

// Name and extension fields by host path; '\' and '/' both separate folders.
TEST(Names, FromHostPaths)
{
    const struct { std::string path, name, ext; } rows[] = {
        {"hello.com", "HELLO   ", "COM"},
        {"C:\\work\\Game.Bas", "GAME    ", "BAS"},
        {"verylongname.text", "VERYLONG", "TEX"},
        {"a.b.c", "A       ", "C  "},
        {"readme", "README  ", "   "},
        {"..\\readme", "README  ", "   "},
        {"../readme", "README  ", "   "},
        {"dir.x\\file", "FILE    ", "   "},
        {"dir.x/file", "FILE    ", "   "},
        {"dir/file.com", "FILE    ", "COM"},
        {".profile", "        ", "   "},
        {"home\\.profile", "        ", "PRO"},
        {"home/.profile", "        ", "PRO"},
        {"program", "PROGRAM ", "   "},
        {"abcdefgh", "ABCDEFGH", "   "},
        {"abcdefghi", "ABCDEFGH", "   "},
        {"c:file.txt", "C:FILE  ", "TXT"},
        {"a/b.c/d", "D       ", "   "},
        {"archive.tar.gz", "ARCHIVE ", "GZ "},
        {"folder\\", "        ", "   "},
        {"folder/", "        ", "   "},
        {"my file!.{x}", "MY FILE!", "{X}"},
        {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9T\xC3\xA9   ", "TXT"},  // bytes above 0x7F stay as they are
        {"", "        ", "   "},
    };
    for (const auto& row : rows) {
        const disk::cpm_name n = stow::name_of(row.path);
        EXPECT_EQ(std::string(n.begin(), n.begin() + 8), row.name) << row.path;
        EXPECT_EQ(std::string(n.begin() + 8, n.end()), row.ext) << row.path;
    }
}
