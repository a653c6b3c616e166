#include "runs.h"

#include <algorithm>

#include "check.h"
#include "report.h"
#include "sets.h"
#include "stamps.h"
#include "writer.h"

namespace disk {

namespace {

// The formats of a run: the -f format, or null for none, and the candidates for detection,
// which point into `local`.
struct run_formats {
    std::optional<format> chosen;
    std::vector<format> local;
    candidates among;
    const format* get() const { return chosen ? &*chosen : nullptr; }
};

// Fails `r` with the line the program prints and its exit status; false, for a caller to return.
bool refuse(run_result& r, std::string line, int status = 1)
{
    r.status = status;
    r.refusal = std::move(line);
    return false;
}

// The -d disk (1 when none is named) and the -f format, as the programs take them; false after
// saying why not.
bool take_options(const run_options& o, run_formats& formats, int& wanted, run_result& r, int status = 1)
{
    wanted = disk_number(o.disk ? o.disk->c_str() : nullptr);
    if (wanted == 0) return refuse(r, bad_disk_message(o.disk->c_str()), status);
    const std::string* local = o.diskdefs ? &*o.diskdefs : nullptr;
    if (o.format) {
        format_result f = find_format(*o.format, local, nullptr);
        if (f.status != format_status::ok) return refuse(r, format_refusal(*o.format, f), status);
        formats.chosen = std::move(f.value);
    }
    if (local) formats.local = shaped_formats(*local);
    formats.among = detection_candidates(formats.local);
    return true;
}

// Where disk `wanted` (1 first) of the file starts, as the programs find it; false after saying
// there is no such disk.
bool disk_start(byte_view file, int wanted, const run_formats& formats, const run_options& o, std::size_t& start,
                run_result& r, int status = 1)
{
    start = 0;
    if (wanted == 1) return true;
    const std::vector<disk_extent> disks = disks_of(file.data(), file.size(), formats.among);
    if (static_cast<std::size_t>(wanted) > disks.size())
        return refuse(r, no_disk_message(wanted, o.name), status);
    start = disks[wanted - 1].start;
    return true;
}

// Puts the bytes of the disk that starts at `start` into im.bytes as a program reads them from
// its file (disk_read_bytes), fewer where the file ends; im.size is how many.
void read_disk_at(byte_view file, std::size_t start, image& im)
{
    const std::size_t left = start < file.size() ? file.size() - start : 0;
    const unsigned char* at = file.data() + std::min(start, file.size());
    const std::size_t field = left >= header_size + 4 ? get4(at + header_size) : 0;
    const std::size_t want = disk_read_bytes(field);
    im.bytes.resize(want);
    im.size = std::min(want, left);
    std::copy(at, at + im.size, im.bytes.begin());
}

// The format a run that frames a new image takes (-f, or the default disk's), which must have a
// shape; -d means nothing to it. Null after saying why not.
const format* framing_format(const run_options& o, run_formats& formats, run_result& r)
{
    run_options no_disk = o;
    no_disk.disk.reset();
    int wanted = 1;
    if (!take_options(no_disk, formats, wanted, r)) return nullptr;
    const format& f = formats.get() ? *formats.get() : default_format();
    if (!f.shape.known()) {
        refuse(r, no_shape_message(f));
        return nullptr;
    }
    return &f;
}

// Reads disk -d of the file into `im` and opens it for `use`, as a program loads its input;
// `start` receives where the disk starts. False after saying why not.
bool load(byte_view file, const run_options& o, open_for use, image& im, std::size_t& start, run_formats& formats,
          run_result& r)
{
    int wanted = 1;
    if (!take_options(o, formats, wanted, r) || !disk_start(file, wanted, formats, o, start, r)) return false;
    read_disk_at(file, start, im);
    candidates fitting;
    const open_result opened = open_disk(im, im.size, formats.get(), use, formats.among, &fitting);
    return opened == open_result::ok || refuse(r, open_refusal(opened, o.name, fitting));
}

// The whole file as a writer writes it: the disks before the one read, its `size` bytes as
// changed, and everything after what was read of it, as it was.
std::vector<unsigned char> whole_file(byte_view file, std::size_t start, const image& im)
{
    std::vector<unsigned char> out(file.begin(), file.begin() + std::min(start, file.size()));
    out.insert(out.end(), im.bytes.begin(), im.bytes.begin() + im.size);
    const std::size_t after = std::min(start + im.size, file.size());
    out.insert(out.end(), file.begin() + after, file.end());
    return out;
}

// A writer's run that changes disk -d of the file: loads it for writing, applies `change` (which
// gives the line the program refuses with, or "" once it has changed the image), and gives back
// the whole file.
template <typename Change>
run_result edit_run(byte_view file, const run_options& o, Change change)
{
    run_result r;
    image im;
    std::size_t start = 0;
    run_formats formats;
    if (!load(file, o, open_for::writing, im, start, formats, r)) return r;
    if (std::string why = change(im); !why.empty()) {
        refuse(r, std::move(why));
        return r;
    }
    r.bytes = whole_file(file, start, im);
    return r;
}

// The patterns as the C strings the core's calls take.
std::vector<const char*> c_strings(const std::vector<std::string>& patterns)
{
    std::vector<const char*> out;
    for (const std::string& p : patterns) out.push_back(p.c_str());
    return out;
}

}  // namespace

run_result run_dir(byte_view file, const std::vector<std::string>& patterns, const run_options& o)
{
    run_result r;
    image im;
    std::size_t start = 0;
    run_formats formats;
    if (!load(file, o, open_for::reading, im, start, formats, r)) return r;
    const std::vector<const char*> names = c_strings(patterns);
    const listing l = list_files(im, names.data(), static_cast<int>(names.size()));
    if (l.unmatched) {
        refuse(r, no_file_message(l.unmatched));
        return r;
    }
    r.text = o.dated || o.creation ? dated_listing_text(im, l, names.data(), static_cast<int>(names.size()), o.creation)
                                   : listing_text(l);
    return r;
}

namespace {

// imgcheck's run; with `marks`, also the blocks that each problem line concerns, where the disk
// it is on opens under the format it was checked under (none where it does not).
run_result checked_run(byte_view file, const run_options& o, std::vector<std::vector<int>>* marks)
{
    // imgcheck's failures are status 2; problems found, 1.
    constexpr int failed = 2;
    run_result r;
    run_formats formats;
    int wanted = 1;
    if (!take_options(o, formats, wanted, r, failed)) return r;
    std::vector<disk_extent> disks = disks_of(file.data(), file.size(), formats.among);
    disks.back().length = std::min(disks.back().length, static_cast<std::size_t>(max_image_bytes));
    if (o.disk && static_cast<std::size_t>(wanted) > disks.size()) {
        refuse(r, no_disk_message(wanted, o.name), failed);
        return r;
    }
    std::size_t count = 0;
    image im;
    for (std::size_t k = o.disk ? wanted - 1 : 0; k < (o.disk ? static_cast<std::size_t>(wanted) : disks.size()); ++k) {
        read_disk_at(file, disks[k].start, im);
        const disk_report d = report_disk(im, disks[k].length, k, formats.get(), formats.among);
        if (!d.checked) {
            refuse(r, open_refusal(d.refusal, o.name, d.fitting), failed);
            return r;
        }
        r.text += d.text;
        count += d.problems;
        if (marks) {
            image opened;
            read_disk_at(file, disks[k].start, opened);
            std::vector<std::vector<int>> blocks(d.found.size());
            if (open_image(opened, opened.size, *d.checked_under)) blocks = problem_blocks(opened, d.found);
            marks->insert(marks->end(), blocks.begin(), blocks.end());
        }
    }
    r.text += report_end(o.name, count) + "\n";
    r.status = count == 0 ? 0 : 1;
    return r;
}

}  // namespace

run_result run_check(byte_view file, const run_options& o) { return checked_run(file, o, nullptr); }

run_result run_fetch(byte_view file, const std::vector<std::string>& patterns, const run_options& o)
{
    run_result r;
    image im;
    std::size_t start = 0;
    run_formats formats;
    if (!load(file, o, open_for::reading, im, start, formats, r)) return r;
    const catalog c = read_directory(im);
    const std::vector<const char*> names = c_strings(patterns);
    const fetch_plan plan = plan_fetch(im, c, names.data(), static_cast<int>(names.size()));
    if (plan.status != fetch_status::ok) {
        refuse(r, fetch_refusal(plan.status, plan.what));
        return r;
    }
    for (const std::string& bad : plan.bad_sectors) r.messages.push_back(bad_sector_message(bad));
    // Two files of one host name would overwrite each other in a folder: refused, naming it.
    if (const std::size_t repeated = first_repeated(plan.host_names); repeated < plan.host_names.size()) {
        refuse(r, file_exists_message(plan.host_names[repeated]));
        return r;
    }
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        named_bytes& out = r.files.emplace_back();
        out.name = plan.host_names[i];
        fetched_bytes(im, *plan.files[i], o.text, out.data);
    }
    return r;
}

run_result run_stow(byte_view file, const std::vector<named_view>& files, const run_options& o)
{
    stow_steps steps(file, o);
    for (const named_view& f : files) steps.take(f);
    return steps.finish();
}

stow_steps::stow_steps(byte_view file, const run_options& o) : file_(file)
{
    run_formats formats;
    int wanted = 1;
    if (!take_options(o, formats, wanted, result_) || !disk_start(file, wanted, formats, o, start_, result_)) return;
    read_disk_at(file, start_, s_.image);
    candidates fitting;
    if (const open_result opened = stow::open_image(s_, s_.image.size, formats.get(), formats.among, &fitting);
        opened != open_result::ok) {
        refuse(result_, open_refusal(opened, o.name, fitting));
        return;
    }
    opened_ = true;
    // As imgstow reads them, into the room for the file area.
    room_ = host_room(static_cast<std::size_t>(stow::host_file_bytes(s_.image.fmt)));
}

std::size_t stow_steps::room_left() const { return opened_ && !room_.full() ? room_.left() : 0; }

void stow_steps::take(const named_view& f)
{
    if (!opened_ || room_.full()) return;
    names_.push_back(f.name);
    room_.take(names_.back(), f.data, host_file_stamps(s_.image.fmt, f.modified));
}

run_result stow_steps::finish()
{
    if (!opened_) return std::move(result_);
    const store_result stored = store_files(s_, room_.files);
    if (stored.status != stow::outcome::ok) {
        refuse(result_, stow_refusal(stored.status, names_[stored.failed]));
        return std::move(result_);
    }
    result_.bytes = whole_file(file_, start_, s_.image);
    return std::move(result_);
}

run_result run_erase(byte_view file, const std::vector<std::string>& patterns, const run_options& o)
{
    return edit_run(file, o, [&](image& im) {
        const std::vector<const char*> names = c_strings(patterns);
        const erase_result erased = erase_files(im, names.data(), static_cast<int>(names.size()), o.force);
        return erase_refusal(erased.status, erased.what);
    });
}

run_result run_new(const run_options& o)
{
    run_result r;
    const std::string title = o.title.value_or("");
    if (title.size() > title_bytes) {
        refuse(r, title_message());
        return r;
    }
    run_formats formats;
    const format* chosen = framing_format(o, formats, r);
    if (!chosen) return r;
    const format& made = *chosen;
    // imgnew reads one byte more of a boot file than the system area holds, to tell one that
    // does not fit.
    const std::size_t boot_size = o.boot ? std::min(o.boot->size(), boot_room(made) + 1) : 0;
    made_image m = new_disk(made, o.boot ? o.boot->data() : nullptr, boot_size, title);
    if (m.status == new_status::system_full) {
        refuse(r, system_full_message);
        return r;
    }
    r.bytes = std::move(m.bytes);
    return r;
}

run_result run_to_raw(byte_view file, const run_options& o)
{
    run_result r;
    image im;
    std::size_t start = 0;
    run_formats formats;
    if (!load(file, o, open_for::reading, im, start, formats, r)) return r;
    r.bytes = raw_out(im);
    return r;
}

run_result run_from_raw(byte_view raw, const run_options& o)
{
    run_result r;
    run_formats formats;
    const format* chosen = framing_format(o, formats, r);
    if (!chosen) return r;
    const format& framed = *chosen;
    switch (raw_framing(formats.get(), raw.data(), raw.size())) {
    case raw_status::ok: break;
    case raw_status::bad_length:
        refuse(r, bad_raw_message(o.name, raw_lengths_of(framed.shape), static_cast<std::int64_t>(raw.size())));
        return r;
    case raw_status::not_default_disk: refuse(r, not_default_disk_message(o.name)); return r;
    }
    framed_image f = raw_in(framed, raw.data(), raw.size());
    r.bytes = std::move(f.bytes);
    return r;
}

run_map run_block_map(byte_view file, const run_options& o)
{
    run_map m;
    image im;
    std::size_t start = 0;
    run_formats formats;
    if (!load(file, o, open_for::reading, im, start, formats, m.result)) return m;
    const catalog c = read_directory(im);
    m.map = map_blocks(im, c);
    for (const disk::file& f : c.files) m.files.push_back(label(f));
    return m;
}

std::vector<std::string> format_names(const std::optional<std::string>& diskdefs)
{
    std::vector<std::string> names;
    for (const format& f : builtin_formats()) names.push_back(f.name);
    if (diskdefs)
        for (const definition_start& d : definitions_in(*diskdefs))
            if (std::find(names.begin(), names.end(), d.name) == names.end()) names.emplace_back(d.name);
    return names;
}

disk_view run_view(byte_view file, const run_options& o)
{
    disk_view v;
    image im;
    std::size_t start = 0;
    run_formats formats;
    const bool loaded = load(file, o, open_for::reading, im, start, formats, v.result);
    // A set's other disks may open where this one does not; no candidates: the format was refused.
    if (!formats.among.empty()) v.disks = disks_of(file.data(), file.size(), formats.among).size();
    if (!loaded) return v;
    v.format = im.fmt.name;
    const catalog c = read_directory(im);
    const listing l = list_files(im, c, nullptr, 0);
    for (std::size_t i = 0; i < l.files.size(); ++i) {
        shown_file& shown = v.files.emplace_back();
        shown.listed = l.files[i];
        shown.attributes = attribute_text(l.files[i]);
        if (!shown.attributes.empty()) shown.attributes.erase(0, 1);
        // Its label picks it alone unless another file's name differs only where the label
        // cannot say (a byte it shows as '?', a letter's case).
        const std::string name = label(c.files[i]);
        const char* pattern = name.c_str();
        const selection picked = select_files(c, &pattern, 1);
        if (picked.files.size() == 1 && picked.files.front() == &c.files[i]) shown.pattern = name;
        const file_times t = times_of(im, c.files[i]);
        if (t.created) shown.created = moment_text(*t.created);
        if (t.updated) shown.updated = moment_text(*t.updated);
    }
    v.dated = dates_kept(im.fmt);
    if (const std::optional<disk_label> l = read_label(im)) v.label = label_line(*l);
    v.summary = summary_line(l);
    v.map = map_blocks(im, c);
    v.map_lines = map_lines(im.fmt, c, v.map);
    return v;
}

marked_check run_marked_check(byte_view file, const run_options& o)
{
    run_options one = o;
    one.disk = o.disk.value_or("1");
    marked_check m;
    m.result = checked_run(file, one, &m.blocks);
    return m;
}

run_result run_attr(byte_view file, std::string_view attributes, const std::vector<std::string>& patterns,
                    const run_options& o)
{
    return edit_run(file, o, [&](image& im) {
        const std::vector<const char*> names = c_strings(patterns);
        const attribute_result changed = change_attributes(im, attributes, names.data(), static_cast<int>(names.size()));
        return attribute_refusal(changed.status, changed.what);
    });
}

run_result run_ren(byte_view file, std::string_view old_name, std::string_view new_name, const run_options& o)
{
    return edit_run(file, o, [&](image& im) {
        const rename_result renamed = rename_file(im, old_name, new_name);
        return rename_refusal(renamed.status, renamed.what);
    });
}

}  // namespace disk
