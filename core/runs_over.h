// The programs' runs over a world (runs.h declares them): each program's work from its options
// to its result, every touch of the world outside through the calls of W (world.h), in the
// order the programs make them. Templates over the world, so that a program carries the code of
// the calls its run makes and no other; runs.h includes this file.
#pragma once

#include <algorithm>
#include <iterator>
#include <memory>

#include "check.h"
#include "containers.h"
#include "report.h"
#include "sets.h"
#include "stamps.h"
#include "store.h"
#include "writer.h"

namespace disk {

// The parts the runs share.
namespace run_parts {

// The -f format of a run, or null for none.
struct run_formats {
    std::optional<format> chosen;
    const format* get() const { return chosen ? &*chosen : nullptr; }
};

// Fails `r` with the line the program prints and its exit status; false, for a caller to return.
inline bool refuse(run_result& r, std::string line, int status = 1)
{
    r.status = status;
    r.refusal = std::move(line);
    return false;
}

// The -d disk (1 when none is named) and the -f format, as the programs take them; false after
// saying why not.
template <world W>
bool take_options(W& w, const run_options& o, run_formats& formats, int& wanted, run_result& r, int status = 1)
{
    wanted = disk_number(o.disk ? o.disk->c_str() : nullptr);
    if (wanted == 0) return refuse(r, bad_disk_message(o.disk->c_str()), status);
    if (o.format) {
        format_result f = w.find_format(*o.format);
        if (f.status != format_status::ok) return refuse(r, format_refusal(*o.format, f), status);
        formats.chosen = std::move(f.value);
    }
    return true;
}

// Opens the input (locked when `output` names it) and reads disk `wanted` (1 first) of it into
// im.bytes, as the programs read their input; false after saying why not.
template <world W>
bool read_wanted(W& w, const run_options& o, int wanted, const std::string* output, image& im, run_result& r)
{
    if (const read_status s = w.open_input(o.name, output); s != read_status::ok)
        return refuse(r, read_message(s, o.name));
    std::size_t start = 0;
    if (wanted > 1) {
        const std::vector<disk_extent> disks = w.input_disks();
        if (static_cast<std::size_t>(wanted) > disks.size()) return refuse(r, no_disk_message(wanted, o.name));
        start = disks[wanted - 1].start;
    }
    if (!w.read_input(start, im)) return refuse(r, read_message(read_status::cannot_read, o.name));
    // A container that is not changed in place is decoded into its store here, once.
    std::string why;
    return decode_input(im, why) || refuse(r, bad_image_message(o.name, why));
}

// The format a run that frames a new image takes (-f, or the default disk's), which must have a
// shape; -d means nothing to it. Null after saying why not.
template <world W>
const format* framing_format(W& w, const run_options& o, run_formats& formats, run_result& r)
{
    run_options no_disk = o;
    no_disk.disk.reset();
    int wanted = 1;
    if (!take_options(w, no_disk, formats, wanted, r)) return nullptr;
    const format& f = formats.get() ? *formats.get() : default_format();
    if (!f.shape.known()) {
        refuse(r, no_shape_message(f));
        return nullptr;
    }
    return &f;
}

// Reads disk -d of the input into `im` and opens it for `use`, as a program loads its input
// (locked when `output` names it). False after saying why not.
template <world W>
bool load(W& w, const run_options& o, open_for use, const std::string* output, image& im, run_formats& formats,
          run_result& r)
{
    int wanted = 1;
    if (!take_options(w, o, formats, wanted, r) || !read_wanted(w, o, wanted, output, im, r)) return false;
    candidates fitting;
    const open_result opened = open_disk(im, im.size, formats.get(), use, w.detection_candidates(), &fitting);
    return opened == open_result::ok || refuse(r, open_refusal(opened, o.name, fitting));
}

// Opens the output `o.output` for an image of format `fmt` (or any), which replaces only what
// `rule` lets it; false after saying why not, as `not_what` names what is there instead.
template <world W>
bool open_output(W& w, const run_options& o, existing_output rule, const format* fmt, std::int64_t raw_length,
                 const char* not_what, run_result& r)
{
    switch (w.open_output(o.output, rule, fmt, raw_length)) {
    case open_status::ok: return true;
    case open_status::cannot_open: return refuse(r, "cannot open " + o.output);
    case open_status::not_an_image: return refuse(r, not_what + o.output);
    }
    return refuse(r, "cannot open " + o.output);
}

// Puts the output written in place; false after saying it could not.
template <world W>
bool commit(W& w, const run_options& o, run_result& r)
{
    return w.commit_output() || refuse(r, "cannot write " + o.output);
}

// The bytes of the disk at `bytes` (a D88 image or a store, from `source` with `kept` where
// decoded) in the container `to`, into `out`, with the time now where it keeps one; false after
// refusing with the first thing it would lose.
template <world W>
bool encoded(W& w, const unsigned char* bytes, std::size_t size, const container* source, const decoded_disk& kept,
             const container& to, std::vector<unsigned char>& out, run_result& r)
{
    losses lost;
    const bool written = encode_disk(bytes, size, source, kept, to, w.now(), out, lost);
    if (!written) return refuse(r, lost.front());
    return lost.empty() || refuse(r, loss_message(to, lost.front()));
}

// Writes a new disk, the D88 image `bytes`, to o.output in the container its name asks for
// (D88 where it names none); only an image is replaced, so that a mistyped command never
// overwrites another file.
template <world W>
bool write_new(W& w, const run_options& o, std::span<const byte_view> pieces, const format* fmt, run_result& r)
{
    const container& to = output_container(o.output, d88_container);
    if (&to == &d88_container) {
        if (!open_output(w, o, existing_output::image, fmt, 0, "not an image ", r)) return false;
        w.write_output(byte_pieces(pieces.begin(), pieces.end()));
        return commit(w, o, r);
    }
    std::vector<unsigned char> frame;
    for (const byte_view& p : pieces) frame.insert(frame.end(), p.begin(), p.end());
    std::vector<unsigned char> bytes;
    if (!encoded(w, frame.data(), frame.size(), nullptr, decoded_disk{}, to, bytes, r)) return false;
    if (!open_output(w, o, existing_output::image, fmt, 0, "not an image ", r)) return false;
    w.write_output({byte_view(bytes)});
    return commit(w, o, r);
}

// Writes disk `im` into the whole file at o.output: the input's disks before it, its bytes,
// and what follows them in the input, as they were; then puts it in place. An output whose
// name asks for another container than the input's holds the disk alone, in that container.
template <world W>
bool write_whole(W& w, const run_options& o, const image& im, const format* fmt, run_result& r)
{
    const container& to = output_container(o.output, im.source ? *im.source : d88_container);
    if (&to != &d88_container || im.source) {
        // Only D88 holds several disks: the others of a set would be lost.
        if (!im.source) {
            if (const std::size_t n = w.input_disks().size(); n > 1)
                return refuse(r, loss_message(to, "the input holds " + std::to_string(n) + " disks, and the output one"));
        }
        std::vector<unsigned char> bytes;
        if (!encoded(w, im.bytes.data(), im.size, im.source, im.kept, to, bytes, r)) return false;
        if (!open_output(w, o, existing_output::image, fmt, 0, "not an image ", r)) return false;
        w.write_output({byte_view(bytes)});
        return commit(w, o, r);
    }
    // What is already at the output must be an image: a host file named last by mistake is
    // refused, not overwritten.
    if (!open_output(w, o, existing_output::image, fmt, 0, "not an image ", r)) return false;
    if (!w.copy_input_before()) return refuse(r, read_message(read_status::cannot_read, o.name));
    w.write_output({std::span<const unsigned char>(im.bytes.data(), im.size)});
    if (!w.copy_input_rest()) return refuse(r, read_message(read_status::cannot_read, o.name));
    return w.commit_output() || refuse(r, "cannot write " + o.output);
}

// A writer's run that changes disk -d of the input: loads it for writing, locked until the
// output replaces it where the output names it; applies `change` (which gives the line the
// program refuses with, or "" once it has changed the image), and writes the whole file.
template <world W, typename Change>
run_result edit_run(W& w, const run_options& o, Change change)
{
    run_result r;
    image im;
    run_formats formats;
    if (!load(w, o, open_for::writing, &o.output, im, formats, r)) return r;
    if (std::string why = change(im); !why.empty()) {
        refuse(r, std::move(why));
        return r;
    }
    write_whole(w, o, im, formats.get(), r);
    return r;
}

// The patterns as the C strings the core's calls take.
inline std::vector<const char*> c_strings(const std::vector<std::string>& patterns)
{
    std::vector<const char*> out;
    for (const std::string& p : patterns) out.push_back(p.c_str());
    return out;
}

// imgcheck's run; with `marks`, also the blocks that each problem line concerns, where the disk
// it is on opens under the format it was checked under (none where it does not).
template <world W>
run_result checked_run(W& w, const run_options& o, std::vector<std::vector<int>>* marks)
{
    // imgcheck's failures are status 2; problems found, 1.
    constexpr int failed = 2;
    run_result r;
    run_formats formats;
    int wanted = 1;
    if (!take_options(w, o, formats, wanted, r, failed)) return r;
    if (const read_status s = w.open_input(o.name, nullptr); s != read_status::ok) {
        refuse(r, read_message(s, o.name), failed);
        return r;
    }
    std::vector<disk_extent> disks = w.input_disks();
    disks.back().length = std::min(disks.back().length, static_cast<std::size_t>(max_image_bytes));
    if (o.disk && static_cast<std::size_t>(wanted) > disks.size()) {
        refuse(r, no_disk_message(wanted, o.name), failed);
        return r;
    }
    std::size_t count = 0;
    image im;
    for (std::size_t k = o.disk ? wanted - 1 : 0; k < (o.disk ? static_cast<std::size_t>(wanted) : disks.size()); ++k) {
        if (!w.read_input(disks[k].start, im) || (k + 1 == disks.size() && !w.last_disk_length(im, disks[k].length))) {
            refuse(r, read_message(read_status::cannot_read, o.name), failed);
            return r;
        }
        // A container that decodes is checked as its store, what decoded of it where it is
        // damaged, the damage the first line; its lines name no offsets, which are the store's.
        std::string damage;
        const bool whole = decode_input(im, damage);
        if (im.source) disks[k].length = im.size;
        const disk_report d = report_disk(im, disks[k].length, k, formats.get(), w.detection_candidates(), !im.source);
        if (!d.checked) {
            refuse(r, whole ? open_refusal(d.refusal, o.name, d.fitting) : bad_image_message(o.name, damage), failed);
            return r;
        }
        if (!whole) {
            r.text += damage + "\n";
            ++count;
            if (marks) marks->emplace_back();
        }
        r.text += d.text;
        count += d.problems;
        if (marks) {
            image opened;
            w.read_input(disks[k].start, opened);
            decode_input(opened, damage);
            std::vector<std::vector<int>> blocks(d.found.size());
            if (open_image(opened, opened.size, *d.checked_under)) blocks = problem_blocks(opened, d.found);
            marks->insert(marks->end(), blocks.begin(), blocks.end());
        }
    }
    r.text += report_end(o.name, count) + "\n";
    r.status = count == 0 ? 0 : 1;
    return r;
}

// Writes the files of the plan into the folder o.output, all or nothing: every host path is
// checked first, then each file is written, and only when all are do they all move into place.
// Without -o, nothing at a host path is replaced, a file that appears there meanwhile included.
template <world W>
void write_folder(W& w, const run_options& o, const image& im, const fetch_plan& plan, run_result& r)
{
    // An empty folder name leaves the line at its words.
    const std::string& folder = o.output;
    if (!w.is_folder(folder)) {
        refuse(r, folder.empty() ? std::string("not a folder") : "not a folder " + folder);
        return;
    }
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> paths;
    const std::size_t repeated = first_repeated(plan.host_names);
    for (std::size_t i = 0; i < plan.host_names.size(); ++i) {
        paths.push_back(prefix + plan.host_names[i]);
        // Two files of one host name would overwrite each other; without -o nothing that is
        // there, a dangling link included, is replaced.
        if (i == repeated || (!o.force && w.exists(paths.back()))) {
            refuse(r, file_exists_message(paths.back()));
            return;
        }
    }
    // One buffer for every file, so that its memory is taken once.
    std::vector<unsigned char> data;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (!w.open_file(paths[i])) {
            refuse(r, "cannot write " + paths[i]);
            return;
        }
        fetched_bytes(im, *plan.files[i], o.text, data);
        w.write_file(data);
        // With -p, the update stamp the disk keeps for it, where it has one.
        const std::optional<moment> updated = o.preserve ? times_of(im, *plan.files[i]).updated : std::nullopt;
        if ((updated && !w.date_file(*updated)) || !w.finish_file()) {
            refuse(r, "cannot write " + paths[i]);
            return;
        }
    }
    const commit_result placed = w.commit_files(o.force);
    switch (placed.status) {
    case commit_status::ok: return;
    case commit_status::exists: refuse(r, file_exists_message(paths[placed.failed])); return;
    case commit_status::cannot_write: break;
    }
    refuse(r, "cannot write " + paths[placed.failed]);
}

// Opens disk -d of the input in `s` as imgstow does, locked until the output replaces it where
// the output names it; false after saying why not.
template <world W>
bool open_stow(W& w, const run_options& o, stow::state& s, run_formats& formats, run_result& r)
{
    int wanted = 1;
    if (!take_options(w, o, formats, wanted, r) || !read_wanted(w, o, wanted, &o.output, s.image, r)) return false;
    candidates fitting;
    const open_result opened = stow::open_image(s, s.image.size, formats.get(), w.detection_candidates(), &fitting);
    return opened == open_result::ok || refuse(r, open_refusal(opened, o.name, fitting));
}

}  // namespace run_parts

template <world W>
run_result run_dir(W& w, const std::vector<std::string>& patterns, const run_options& o)
{
    run_result r;
    image im;
    run_parts::run_formats formats;
    if (!run_parts::load(w, o, open_for::reading, nullptr, im, formats, r)) return r;
    // Every pattern must match a file before anything is listed.
    const std::vector<const char*> names = run_parts::c_strings(patterns);
    // The directory read and its files picked once, for the listing and its dates alike.
    const catalog c = read_directory(im);
    const selection picked = select_files(c, names.data(), static_cast<int>(names.size()));
    const listing l = list_selected(im, c, picked);
    if (l.unmatched) {
        run_parts::refuse(r, no_file_message(l.unmatched));
        return r;
    }
    // With -l or -c, the label on a line of its own, then each file with its date.
    r.text = o.dated || o.creation ? dated_listing_text(im, l, picked.files, o.creation) : listing_text(l);
    // The map is of the whole disk, every file on it, whatever the patterns pick.
    if (o.map) {
        r.text += "\n";
        for (const std::string& line : map_lines(im.fmt, c, map_blocks(im, c))) r.text += line + "\n";
    }
    return r;
}

template <world W>
run_result run_check(W& w, const run_options& o) { return run_parts::checked_run(w, o, nullptr); }

template <world W>
run_result run_fetch(W& w, const std::vector<std::string>& patterns, const run_options& o)
{
    run_result r;
    image im;
    run_parts::run_formats formats;
    if (!run_parts::load(w, o, open_for::reading, nullptr, im, formats, r)) return r;
    // The files to fetch, in the order of the directory; a file that several patterns match once.
    const catalog c = read_directory(im);
    const std::vector<const char*> names = run_parts::c_strings(patterns);
    const fetch_plan plan = plan_fetch(im, c, names.data(), static_cast<int>(names.size()));
    if (plan.status != fetch_status::ok) {
        run_parts::refuse(r, fetch_refusal(plan.status, plan.what));
        return r;
    }
    // A file in sectors the image marks as bad is still fetched: its bytes are all there is.
    for (const std::string& bad : plan.bad_sectors) w.say(bad_sector_message(bad));
    if (o.output != "-") {
        run_parts::write_folder(w, o, im, plan, r);
        return r;
    }
    std::vector<unsigned char> data;
    for (const file* f : plan.files) {
        fetched_bytes(im, *f, o.text, data);
        w.write_standard_output(data);
    }
    if (!w.standard_output_written()) run_parts::refuse(r, "cannot write standard output");
    return r;
}

template <world W>
std::size_t stow_room(W& w, const run_options& o)
{
    const std::unique_ptr<stow::state> s(new stow::state);
    run_parts::run_formats formats;
    run_result r;
    return run_parts::open_stow(w, o, *s, formats, r) ? static_cast<std::size_t>(stow::host_file_bytes(s->image.fmt)) : 0;
}

template <world W>
run_result run_stow(W& w, const std::vector<std::string>& files, const run_options& o)
{
    run_result r;
    // Held apart from the stack: a disk's state is as large as its image.
    const std::unique_ptr<stow::state> s(new stow::state);
    run_parts::run_formats formats;
    if (!run_parts::open_stow(w, o, *s, formats, r)) return r;
    // Every host file first, into one buffer as large as the file area, one after another: what
    // one run stores fits on the disk, and a run whose files together are larger than that is
    // told by the disk filling up. Reading stops at the first file that cannot be read, but
    // a file before it that cannot be stored is what the run reports.
    host_room room(static_cast<std::size_t>(stow::host_file_bytes(s->image.fmt)));
    byte_buffer host_bytes(room.size);
    read_result unread{read_status::ok, 0};
    const std::string* unread_path = nullptr;
    for (std::size_t i = 0; i < files.size() && !room.full(); ++i) {
        unsigned char* const at = host_bytes.data() + room.used;
        const read_result f = w.read_file(files[i], at, room.left());
        if (f.status != read_status::ok) {
            unread = f;
            unread_path = &files[i];
            break;
        }
        // Where the disk keeps dates, the host file's modification time, to the minute, in
        // local time (as cpmtools stamps a file); zero, no date, where it cannot be told.
        const stamp_pair stamps = dates_kept(s->image.fmt) ? host_file_stamps(s->image.fmt, w.modified(files[i])) : stamp_pair{};
        room.take(files[i], std::span<const unsigned char>(at, f.size), stamps);
    }
    const store_result stored = store_files(*s, room.files);
    if (stored.status != stow::outcome::ok) {
        run_parts::refuse(r, stow_refusal(stored.status, files[stored.failed]));
        return r;
    }
    if (unread_path) {
        run_parts::refuse(r, read_message(unread.status, *unread_path));
        return r;
    }
    // The host files are on the disk now: their room goes back before the output is checked and
    // written, which needs as much again for a large disk.
    room.files.clear();
    byte_buffer().swap(host_bytes);
    run_parts::write_whole(w, o, s->image, formats.get(), r);
    return r;
}

template <world W>
run_result run_erase(W& w, const std::vector<std::string>& patterns, const run_options& o)
{
    // Every pattern is checked before anything changes.
    return run_parts::edit_run(w, o, [&](image& im) {
        const std::vector<const char*> names = run_parts::c_strings(patterns);
        const erase_result erased = erase_files(im, names.data(), static_cast<int>(names.size()), o.force);
        return erase_refusal(erased.status, erased.what);
    });
}

template <world W>
run_result run_new(W& w, const run_options& o)
{
    run_result r;
    const std::string title = o.title.value_or("");
    if (title.size() > title_bytes) {
        run_parts::refuse(r, title_message());
        return r;
    }
    run_parts::run_formats formats;
    const format* chosen = run_parts::framing_format(w, o, formats, r);
    if (!chosen) return r;
    const format& made = *chosen;
    if (const std::string why = dating_refusal(made, o.stamped, o.label ? o.label->c_str() : nullptr); !why.empty()) {
        run_parts::refuse(r, why);
        return r;
    }
    // The boot file, one byte more than the system area holds to tell a file that does not fit.
    byte_buffer boot;
    if (o.boot) {
        const read_result b = w.read_file(*o.boot, boot, boot_room(made) + 1);
        if (b.status != read_status::ok) {
            run_parts::refuse(r, read_message(b.status, *o.boot));
            return r;
        }
    }
    made_image m = new_disk(made, o.boot ? boot.data() : nullptr, boot.size(), title);
    if (m.status == new_status::system_full) {
        run_parts::refuse(r, system_full_message);
        return r;
    }
    // The label of a disk with stamps is stamped with the time it is made, as mkfs.cpm does.
    if (o.stamped || o.label)
        date_new_disk(made, m.bytes.data(), o.stamped, o.label, o.stamped ? w.now() : std::nullopt);
    const byte_view whole(m.bytes);
    run_parts::write_new(w, o, std::span<const byte_view>(&whole, 1), formats.get(), r);
    return r;
}

template <world W>
run_result run_to_raw(W& w, const run_options& o)
{
    run_result r;
    image im;
    run_parts::run_formats formats;
    if (!run_parts::load(w, o, open_for::reading, nullptr, im, formats, r)) return r;
    // What is already at the output must be a raw disk of the same length, so that a mistyped
    // command never replaces another file.
    if (!run_parts::open_output(w, o, existing_output::raw, nullptr, static_cast<std::int64_t>(im.raw_bytes), "not a raw image ", r))
        return r;
    // The bytes go out piece by piece as they lie, never copied whole.
    w.write_output(raw_spans(im));
    run_parts::commit(w, o, r);
    return r;
}

template <world W>
run_result run_from_raw(W& w, const run_options& o)
{
    run_result r;
    run_parts::run_formats formats;
    const format* chosen = run_parts::framing_format(w, o, formats, r);
    if (!chosen) return r;
    const format& framed = *chosen;
    // One byte more than a raw disk tells a longer file from one of the right length.
    const raw_lengths lengths = raw_lengths_of(framed.shape);
    byte_buffer raw;
    const read_result read = w.read_file(o.name, raw, lengths.view + 1);
    if (read.status != read_status::ok) {
        run_parts::refuse(r, read_message(read.status, o.name));
        return r;
    }
    switch (raw_framing(formats.get(), raw.data(), read.size)) {
    case raw_status::ok: break;
    case raw_status::bad_length: {
        const std::int64_t length = read.size <= lengths.view ? static_cast<std::int64_t>(read.size) : w.file_length(o.name);
        run_parts::refuse(r, bad_raw_message(o.name, lengths, length));
        return r;
    }
    case raw_status::not_default_disk: run_parts::refuse(r, not_default_disk_message(o.name)); return r;
    }
    // The image goes out as pieces over the raw disk, which is not copied.
    const framed_pieces framing = raw_in_pieces(framed, raw.data(), raw.size());
    run_parts::write_new(w, o, framing.frame.pieces, formats.get(), r);
    return r;
}

template <world W>
run_result run_conv(W& w, const std::vector<std::string>& inputs, const run_options& o)
{
    run_result r;
    const container* to = o.container ? container_named(*o.container) : named_by(o.output);
    if (!to) {
        run_parts::refuse(r, o.container ? unknown_container_message(*o.container) : "name the container with -t");
        return r;
    }
    const int wanted = disk_number(o.disk ? o.disk->c_str() : nullptr);
    if (wanted == 0) {
        run_parts::refuse(r, bad_disk_message(o.disk->c_str()));
        return r;
    }
    // Only D88 holds several disks.
    if (to != &d88_container && inputs.size() > 1) {
        run_parts::refuse(r, loss_message(*to, std::to_string(inputs.size()) + " inputs make a set of disks, which only d88 holds"));
        return r;
    }
    std::vector<unsigned char> bytes;
    losses lost;
    image im;
    for (const std::string& input : inputs) {
        if (const read_status s = w.open_input(input, &o.output); s != read_status::ok) {
            run_parts::refuse(r, read_message(s, input));
            return r;
        }
        const std::vector<disk_extent> disks = w.input_disks();
        if (o.disk && static_cast<std::size_t>(wanted) > disks.size()) {
            run_parts::refuse(r, no_disk_message(wanted, input));
            return r;
        }
        if (!o.disk && to != &d88_container && disks.size() > 1) {
            run_parts::refuse(r, loss_message(*to, input + " holds " + std::to_string(disks.size()) +
                                                       " disks, and the output one: take one with -d"));
            return r;
        }
        for (std::size_t k = o.disk ? wanted - 1 : 0; k < (o.disk ? static_cast<std::size_t>(wanted) : disks.size()); ++k) {
            if (!w.read_input(disks[k].start, im)) {
                run_parts::refuse(r, read_message(read_status::cannot_read, input));
                return r;
            }
            std::string why;
            if (!decode_input(im, why)) {
                run_parts::refuse(r, bad_image_message(input, why));
                return r;
            }
            // A D88 disk is taken whole by its own header, as long as its size field says.
            std::size_t size = im.size;
            if (!im.source) {
                if (!d88_container.recognise(im.bytes.data(), im.size)) {
                    const bool starts = d88_container.starts_as(im.bytes.data(), im.size);
                    run_parts::refuse(r, open_refusal(starts ? open_result::bad_image : open_result::not_an_image, input));
                    return r;
                }
                size = std::min<std::size_t>(size, get4(im.bytes.data() + header_size));
            }
            if (!encode_disk(im.bytes.data(), size, im.source, im.kept, *to, w.now(), bytes, lost)) {
                run_parts::refuse(r, lost.front());
                return r;
            }
        }
    }
    // What the container cannot hold is refused, or with -l said, each loss a line.
    if (!lost.empty() && !o.lossy) {
        run_parts::refuse(r, loss_message(*to, lost.front()));
        return r;
    }
    for (const std::string& loss : lost) w.say(std::string("lost in ") + to->name + ": " + loss);
    if (!run_parts::open_output(w, o, existing_output::image, nullptr, 0, "not an image ", r)) return r;
    w.write_output({byte_view(bytes)});
    run_parts::commit(w, o, r);
    return r;
}

template <world W>
run_result run_forge(W& w)
{
    run_result r;
    // Whatever is at the fixed name is replaced, except what the user may not write.
    if (w.open_output(forge_output, existing_output::any, nullptr, 0) != open_status::ok) {
        run_parts::refuse(r, "cannot open output file");
        return r;
    }
    // Each file in turn, up to one byte more than it could take, until one cannot be read; a
    // file before it that does not fit is what the run reports. Each buffer is as large as its
    // file, not as the room the file may take.
    std::vector<byte_buffer> read(std::size(forge_files));
    std::vector<std::span<const unsigned char>> files;
    const char* unread = nullptr;
    read_status why = read_status::ok;
    for (std::size_t i = 0; i < std::size(forge_files); ++i) {
        const read_result f = w.read_file(forge_files[i], read[i], forge_room(static_cast<int>(i)) + 1);
        if (f.status != read_status::ok) {
            unread = forge_files[i];
            why = f.status;
            break;
        }
        files.emplace_back(read[i].data(), f.size);
    }
    const forged_image image = forge_disk(files);
    switch (image.status) {
    case forge_status::ok: break;
    case forge_status::system_full: run_parts::refuse(r, system_full_message); return r;
    case forge_status::disk_full: run_parts::refuse(r, "disk full"); return r;
    case forge_status::incomplete: run_parts::refuse(r, read_message(why, unread)); return r;
    }
    w.write_output({std::span<const unsigned char>(image.bytes)});
    if (!w.commit_output()) run_parts::refuse(r, "cannot write output file");
    return r;
}

template <world W>
run_result run_attr(W& w, std::string_view attributes, const std::vector<std::string>& patterns,
                    const run_options& o)
{
    // The string and every pattern are checked before anything changes.
    return run_parts::edit_run(w, o, [&](image& im) {
        const std::vector<const char*> names = run_parts::c_strings(patterns);
        const attribute_result changed = change_attributes(im, attributes, names.data(), static_cast<int>(names.size()));
        return attribute_refusal(changed.status, changed.what);
    });
}

template <world W>
run_result run_ren(W& w, std::string_view old_name, std::string_view new_name, const run_options& o)
{
    // Both names are checked before anything changes.
    return run_parts::edit_run(w, o, [&](image& im) {
        const rename_result renamed = rename_file(im, old_name, new_name);
        return rename_refusal(renamed.status, renamed.what);
    });
}

}  // namespace disk
