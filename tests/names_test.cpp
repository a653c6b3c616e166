/*
 * Checks how text becomes the fixed 8 + 3 character CP/M name, in two ways: name_of bends any host
 * path into some name, while exact_name accepts only text that needs no change but upper case. The
 * second test ties them together by comparing each accepted name with the result of name_of.
 */
#include <gtest/gtest.h>

#include <string>

#include "stow.h"

// Name and extension fields by host path; '\' and '/' both separate folders.
TEST(Names, FromHostPaths)
{
    // The name ends at the first dot after the last folder mark and the extension starts after the
    // last dot, so a.b.c loses its middle part. Both are cut to 8 and 3 characters and padded with
    // spaces. An empty name becomes a single underscore, so no entry gets a blank name. A dot that
    // opens the whole path starts no extension, while one right after a folder does. A colon is no
    // folder mark and turns into an underscore.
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
        {".profile", "_       ", "   "},
        {"home\\.profile", "_       ", "PRO"},
        {"home/.profile", "_       ", "PRO"},
        {"program", "PROGRAM ", "   "},
        {"abcdefgh", "ABCDEFGH", "   "},
        {"abcdefghi", "ABCDEFGH", "   "},
        {"c:file.txt", "C_FILE  ", "TXT"},
        {"a/b.c/d", "D       ", "   "},
        {"archive.tar.gz", "ARCHIVE ", "GZ "},
        {"folder\\", "_       ", "   "},
        {"folder/", "_       ", "   "},
        {"", "_       ", "   "},
        {"..", "_       ", "   "},
        // Bytes CP/M cannot use in a name become '_'; every other mark stays as it is.
        {"my file.txt", "MY_FILE ", "TXT"},
        {"caf\xC3\xA9.txt", "CAF__   ", "TXT"},
        {"x.\xC3\xA9", "X       ", "__ "},
        {"star*.txt", "STAR_   ", "TXT"},
        {"<>,;:=?*.[]|", "________", "___"},
        {"tab\t\x7F\x01.\x1F", "TAB___  ", "_  "},
        {"!#$%&'()+", "!#$%&'()", "   "},
        {"-@^_`{}~.{}~", "-@^_`{}~", "{}~"},
    };
    for (const auto& row : rows) {
        const disk::cpm_name n = stow::name_of(row.path);
        // Both fields are compared at full width, padding included, since the spaces are part of
        // the stored name.
        EXPECT_EQ(std::string(n.begin(), n.begin() + 8), row.name) << row.path;
        EXPECT_EQ(std::string(n.begin() + 8, n.end()), row.ext) << row.path;
    }
}

// A name a user gives is taken only as it is: what name_of would store unchanged, by the same
// byte rule, upper-cased.
TEST(Names, ExactNames)
{
    // Refused are texts that name_of would cut, split or replace: abcdefghi is one character too
    // long, a.b.c would lose a part, and .txt has no name. A trailing dot is allowed, as it only
    // means an empty extension.
    const struct { std::string text; bool taken; } rows[] = {
        {"new.txt", true},      {"NEW.TXT", true},     {"readme", true},     {"readme.", true},
        {"abcdefgh.ijk", true}, {"!#$%&'()", true},    {"-@^_`{}~.{}~", true}, {"a", true},
        {"abcdefghi", false},   {"a.text", false},     {"a.b.c", false},     {".txt", false},
        {"", false},            {".", false},          {"my file", false},   {"star*.txt", false},
        {"a?.txt", false},      {"a:b", false},        {"a;b", false},       {"x[1]", false},
        {"a\x7F", false},       {"caf\xC3\xA9", false}, {"tab\t", false},    {"dir/file", false},
        {"dir\\file", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<disk::cpm_name> n = stow::exact_name(row.text);
        EXPECT_EQ(n.has_value(), row.taken);
        // A refused name has no value to compare, and reading it would be undefined behaviour.
        if (n) {
            EXPECT_EQ(*n, stow::name_of(row.text));
        }
    }
}
