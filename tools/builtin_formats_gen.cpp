// Writes, to standard output, the C++ source of the built-in formats as values: the definitions
// of the shipped diskdefs file (compiled in as text), every one in the order of the file, parsed
// by the programs' own parser, so that the programs start with their formats made. The build runs it;
// a built-in definition that does not parse fails the build.
#include <cstdio>
#include <string>

#include "format.h"

namespace disk {

// This tool makes the values that builtin_formats() returns, so it has none yet; it never asks
// for them.
std::vector<format> builtin_format_values() { return {}; }

}  // namespace disk

namespace {

using namespace disk;

const char* os_name(os_kind os)
{
    switch (os) {
    case os_kind::cpm22: return "cpm22";
    case os_kind::cpm3: return "cpm3";
    case os_kind::isx: return "isx";
    case os_kind::p2dos: return "p2dos";
    case os_kind::zsys: return "zsys";
    }
    return "cpm22";
}

const char* recording_name(recording r) { return r == recording::fm ? "fm" : "mfm"; }

void put_layout(const char* field, const track_layout& t)
{
    std::printf("        f.shape.%s = {%d, %d, recording::%s};\n", field, t.sectors, t.bytes, recording_name(t.density));
}

// Every field of the format, in the order format.h declares them.
void put_format(const format& f, std::size_t i)
{
    std::printf("    {\n        format& f = all[%zu];\n", i);
    std::printf("        f.name = \"%s\";\n", f.name.c_str());
    std::printf("        f.seclen = %d;\n        f.tracks = %d;\n        f.sectrk = %d;\n", f.seclen, f.tracks, f.sectrk);
    std::printf("        f.blocksize = %d;\n        f.maxdir = %d;\n        f.dirblks = %d;\n", f.blocksize, f.maxdir, f.dirblks);
    std::printf("        f.boottrk = %d;\n        f.bootsec = %d;\n", f.boottrk, f.bootsec);
    std::printf("        f.skewtab = {");
    for (std::size_t s = 0; s < f.skewtab.size(); ++s) std::printf("%s%d", s ? ", " : "", f.skewtab[s]);
    std::printf("};\n");
    std::printf("        f.offset = %lld;\n", static_cast<long long>(f.offset));
    std::printf("        f.os = os_kind::%s;\n", os_name(f.os));
    std::printf("        f.logicalextents = %d;\n", f.logicalextents);
    const disk_shape& s = f.shape;
    std::printf("        f.shape.cylinders = %d;\n        f.shape.heads = %d;\n", s.cylinders, s.heads);
    put_layout("track", s.track);
    put_layout("first", s.first);
    std::printf("        f.shape.media = 0x%02X;\n", static_cast<unsigned>(s.media));
    std::printf("        f.shape.first_tracks = %d;\n", s.first_tracks);
    std::printf("        f.shape.fill = %lld;\n", static_cast<long long>(s.fill));
    std::printf("        f.shape.numbers = {%d, %d};\n", s.numbers[0], s.numbers[1]);
    std::printf("        f.shape.head_bytes = {%d, %d};\n", s.head_bytes[0], s.head_bytes[1]);
    std::printf("        f.allocation_limit = %d;\n", f.allocation_limit);
    std::printf("        f.fixed_length = %lld;\n", static_cast<long long>(f.fixed_length));
    std::printf("        f.system_sectors = %d;\n        f.blocks = %d;\n        f.dir_blocks = %d;\n", f.system_sectors, f.blocks,
                f.dir_blocks);
    std::printf("        f.sectors_per_block = %d;\n        f.entries_per_sector = %d;\n", f.sectors_per_block, f.entries_per_sector);
    std::printf("        f.wide = %s;\n", f.wide ? "true" : "false");
    std::printf("        f.blocks_per_entry = %d;\n        f.exm = %d;\n        f.usable_blocks = %d;\n", f.blocks_per_entry, f.exm,
                f.usable_blocks);
    std::printf("    }\n");
}

}  // namespace

int main()
{
    std::vector<format> formats;
    // Which formats are built in is the shipped file's to say: each of its definitions is one.
    for (const definition_start& d : definitions_in(builtin_diskdefs())) {
        format_result r = parse_format(builtin_diskdefs().substr(d.at), d.name);
        const std::string name(d.name);
        if (r.status != format_status::ok) {
            std::fprintf(stderr, "share/diskdefs: built-in format %s: %s\n", name.c_str(), r.reason.c_str());
            return 1;
        }
        if (!r.value.shape.known()) {
            std::fprintf(stderr, "share/diskdefs: built-in format %s: no shape (d88:cylinders, d88:heads, d88:sectors)\n", name.c_str());
            return 1;
        }
        formats.push_back(std::move(r.value));
    }
    std::printf("// Made at build time by tools/builtin_formats_gen.cpp from share/diskdefs: edit that file instead.\n");
    std::printf("#include \"format.h\"\n\nnamespace disk {\n\n");
    std::printf("std::vector<format> builtin_format_values()\n{\n");
    std::printf("    std::vector<format> all(%zu);\n", formats.size());
    for (std::size_t i = 0; i < formats.size(); ++i) put_format(formats[i], i);
    std::printf("    return all;\n}\n\n}  // namespace disk\n");
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
