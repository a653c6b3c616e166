/*
 * Runs each program's work over bytes in memory, for a caller that has no files. A run builds a
 * memory_world over the input, hands it to the template of the same name in runs_over.h, and then
 * moves what that world collected into the result. The runs that write one output share in_memory
 * for this, while fetching, the block map, the view and the marked check build their world
 * themselves because they give back something else. A refusal comes back as a status and a line in
 * the result.
 */
#include "runs.h"

#include <algorithm>
#include <memory>

#include "check.h"
#include "d88.h"
#include "report.h"
#include "sets.h"
#include "stamps.h"
#include "writer.h"

namespace disk {

using namespace run_parts;

namespace {

// A run over the bytes of a file: a memory world over them, the run, and what it wrote.
template <typename Run>
run_result in_memory(byte_view file, const run_options& o, std::vector<memory_world::host_file> files, Run run)
{
    // The run must finish before the world is emptied. Output bytes are handed over for status 0
    // alone, so a refused run gives none, while the lines said on the way are kept either way.
    memory_world w(file, o.diskdefs, std::move(files), o.now);
    run_result r = run(w);
    if (r.status == 0) r.bytes = std::move(w.output());
    r.messages = std::move(w.said());
    return r;
}

}  // namespace

run_result run_dir(byte_view file, const std::vector<std::string>& patterns, const run_options& o)
{
    return in_memory(file, o, {}, [&](memory_world& w) { return run_dir(w, patterns, o); });
}

run_result run_check(byte_view file, const run_options& o)
{
    return in_memory(file, o, {}, [&](memory_world& w) { return checked_run(w, o, nullptr); });
}

run_result run_fetch(byte_view file, const std::vector<std::string>& patterns, const run_options& o)
{
    // Into a folder of no name: the files by their host names.
    run_options into = o;
    // An empty folder makes write_folder's prefix empty, so each path is the bare host name.
    // Clearing it also keeps an output of "-" from sending the files to standard output.
    into.output.clear();
    memory_world w(file, o.diskdefs);
    run_result r = run_fetch(w, patterns, into);
    r.messages = std::move(w.said());
    if (r.status == 0)
        for (memory_world::written_file& f : w.files()) r.files.push_back({std::move(f.name), std::move(f.data)});
    return r;
}

run_result run_stow(byte_view file, const std::vector<named_view>& files, const run_options& o)
{
    std::vector<memory_world::host_file> held;
    std::vector<std::string> paths;
    for (const named_view& f : files) {
        held.push_back({f.name, f.data, f.modified});
        paths.push_back(f.name);
    }
    return in_memory(file, o, std::move(held), [&](memory_world& w) { return run_stow(w, paths, o); });
}

std::size_t stow_room(byte_view file, const run_options& o)
{
    memory_world w(file, o.diskdefs);
    // A refusal's reason stays behind in the template: a disk that does not open gives just 0.
    return stow_room(w, o);
}

run_result run_erase(byte_view file, const std::vector<std::string>& patterns, const run_options& o)
{
    return in_memory(file, o, {}, [&](memory_world& w) { return run_erase(w, patterns, o); });
}

run_result run_new(const run_options& o, std::optional<byte_view> boot)
{
    run_options named = o;
    std::vector<memory_world::host_file> files;
    if (boot) {
        // The template reads a boot file only where o.boot is set, and by that name, so bytes that
        // come without one need a name to be found under.
        if (!named.boot) named.boot = "boot.bin";
        files.push_back({*named.boot, *boot});
    }
    return in_memory({}, named, std::move(files), [&](memory_world& w) { return run_new(w, named); });
}

run_result run_conv(byte_view file, const run_options& o)
{
    return in_memory(file, o, {}, [&](memory_world& w) { return run_conv(w, {o.name}, o); });
}

run_result run_to_raw(byte_view file, const run_options& o)
{
    return in_memory(file, o, {}, [&](memory_world& w) { return run_to_raw(w, o); });
}

run_result run_from_raw(byte_view raw, const run_options& o)
{
    // The raw disk goes in as a host file, with an empty input, because run_from_raw fetches it
    // with read_file and never opens an input.
    return in_memory({}, o, {{o.name, raw}}, [&](memory_world& w) { return run_from_raw(w, o); });
}

run_map run_block_map(byte_view file, const run_options& o)
{
    memory_world w(file, o.diskdefs);
    run_map m;
    image im;
    run_formats formats;
    if (!load(w, o, open_for::reading, nullptr, im, formats, m.result)) return m;
    const catalog c = read_directory(im);
    m.map = map_blocks(im, c);
    // The type is written disk::file because the parameter `file` hides it here.
    for (const disk::file& f : c.files) m.files.push_back(label(f));
    return m;
}

std::vector<std::string> format_names(const std::optional<std::string>& diskdefs)
{
    std::vector<std::string> names;
    for (const format& f : builtin_formats()) names.push_back(f.name);
    // Definitions follow the built-in formats, and a name already listed is skipped: built-in A
    // with definitions B, A, B gives A, B.
    if (diskdefs)
        for (const definition_start& d : definitions_in(*diskdefs))
            if (std::find(names.begin(), names.end(), d.name) == names.end()) names.emplace_back(d.name);
    return names;
}

disk_view run_view(byte_view file, const run_options& o)
{
    memory_world w(file, o.diskdefs);
    disk_view v;
    image im;
    run_formats formats;
    int wanted = 1;
    // A set's other disks may open where this one does not; none are counted where the options
    // were refused.
    const bool taken = take_options(w, o, formats, wanted, v.result);
    if (taken) {
        const std::vector<disk_extent> disks = w.input_disks();
        v.disks = disks.size();
        // One name goes in for each disk, so names[i] belongs to disk i + 1. The test on d.start
        // keeps the unsigned subtraction from wrapping round.
        for (const disk_extent& d : disks)
            v.names.push_back(d.start < file.size() ? d88_title(file.data() + d.start, file.size() - d.start) : std::string());
    }
    candidates fitting;
    // After refused options `wanted` may be 0 and v.result already holds the line, so nothing is
    // read.
    if (!taken || !read_wanted(w, o, wanted, nullptr, im, v.result)) return v;
    // Opened here and not through load, which would drop the list of fitting formats that
    // v.fitting needs.
    if (const open_result opened = open_disk(im, im.size, formats.get(), open_for::reading, w.detection_candidates(), &fitting);
        opened != open_result::ok) {
        if (opened == open_result::several_formats)
            for (const format* f : fitting) v.fitting.push_back(f->name);
        refuse(v.result, open_refusal(opened, o.name, fitting));
        return v;
    }
    v.format = im.fmt.name;
    const catalog c = read_directory(im);
    // No patterns are given, and the loop pairs l.files[i] with c.files[i], so both must keep the
    // same order.
    const listing l = list_files(im, c, nullptr, 0);
    for (std::size_t i = 0; i < l.files.size(); ++i) {
        shown_file& shown = v.files.emplace_back();
        shown.listed = l.files[i];
        shown.attributes = attribute_text(l.files[i]);
        // Each attribute word starts with a space: " R/O SYS" becomes "R/O SYS".
        if (!shown.attributes.empty()) shown.attributes.erase(0, 1);
        // Its label picks it alone unless another file's name differs only where the label
        // cannot say (a byte it shows as '?', a letter's case).
        const std::string name = label(c.files[i]);
        const char* pattern = name.c_str();
        const selection picked = select_files(c, &pattern, 1);
        // Pointers are compared, so the single match must be this very catalog entry; otherwise
        // the pattern is left unset.
        if (picked.files.size() == 1 && picked.files.front() == &c.files[i]) shown.pattern = name;
        const file_times t = times_of(im, c.files[i]);
        if (t.created) shown.created = moment_text(*t.created);
        if (t.updated) shown.updated = moment_text(*t.updated);
    }
    v.dated = dates_kept(im.fmt);
    // This `l` is the disk's label and ends with the statement; the summary below uses the listing
    // again.
    if (const std::optional<disk_label> l = read_label(im)) v.label = label_line(*l);
    v.summary = summary_line(l);
    v.map = map_blocks(im, c);
    v.map_lines = map_lines(im.fmt, c, v.map);
    return v;
}

marked_check run_marked_check(byte_view file, const run_options& o)
{
    run_options one = o;
    // With no disk named, checked_run would go through the whole set and run the marks of several
    // disks together, so disk 1 is named.
    one.disk = o.disk.value_or("1");
    marked_check m;
    memory_world w(file, o.diskdefs);
    m.result = checked_run(w, one, &m.blocks);
    return m;
}

run_result run_attr(byte_view file, std::string_view attributes, const std::vector<std::string>& patterns,
                    const run_options& o)
{
    // The lambda captures by reference, which holds because in_memory calls it before returning.
    return in_memory(file, o, {}, [&](memory_world& w) { return run_attr(w, attributes, patterns, o); });
}

run_result run_ren(byte_view file, std::string_view old_name, std::string_view new_name, const run_options& o)
{
    return in_memory(file, o, {}, [&](memory_world& w) { return run_ren(w, old_name, new_name, o); });
}

}  // namespace disk
