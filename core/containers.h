// The containers a disk comes in, as rows of one table: how each is told by its bytes and judged
// against a format's shape, how it indexes its bytes into the disk of sectors (sectors.h),
// writes a sector's marks back, frames a new disk and finds the disks of a set. Every program
// and the page reach a container through this table only, so that a new container is one file
// and one row here (and, where a checker has more to say of its frame, a row of check.cpp's).
//
// Which container reads a file is decided by its bytes alone, never by the file's name: the first
// row that can read and recognises them; the last row that can read takes any bytes no other row
// recognises (D88, whose header carries no mark, and which is read under a format's own frame
// even where its header is broken).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "d88.h"
#include "decoded.h"
#include "format.h"
#include "sectors.h"
#include "sets.h"
#include "stamps.h"

namespace disk {

struct image;

struct container {
    const char* name;
    // The bytes of a sector's record in the container before its data (D88: its 16-byte header),
    // so that a place the container's checks name is found in the record that holds it.
    int record_lead;
    // Whether `size` bytes are one of this container's, by their bytes alone; null for one that
    // has no mark to tell it by (a raw disk, taken only where a program is told it is one).
    bool (*recognise)(const unsigned char* bytes, std::size_t size);
    // Whether the bytes start as one of this container's, whole or not (a damaged or cut one
    // keeps its start); what does not is no image at all.
    bool (*starts_as)(const unsigned char* bytes, std::size_t size);
    // Whether the bytes have the shape of format `f` exactly, and whether they are like it
    // without being it (a damaged disk of the format), as detection judges them (detect.h).
    bool (*shape_matches)(const unsigned char* bytes, std::size_t size, const format& f);
    bool (*shape_resembles)(const unsigned char* bytes, std::size_t size, const format& f);
    // Indexes the `size` bytes under format `f` into `out` (the tracks placed in the format's raw
    // view, the raw view, the disk of sectors, the container's own table). Strict: false at the
    // first rule the bytes break; otherwise (a checker's look) goes on, false if any was broken.
    // Null for a container that is not read as an image.
    bool (*place)(const unsigned char* bytes, std::size_t size, const format& f, bool strict, placement& out);
    // Writes sector `s`'s marks and status back into the container's bytes, in place; null where
    // the bytes hold none.
    void (*put_marks)(unsigned char* bytes, const disk_sector& s);
    // Appends to `out` a new disk of the shape around the raw disk `raw` (the shape's raw view;
    // null for a blank disk), with `title` where the container holds one.
    void (*frame)(const disk_shape& shape, const unsigned char* raw, std::vector<unsigned char>& out,
                  std::string_view title);
    // The disks of a file of `file` bytes read through `read`, one after another; null for a
    // container that holds one disk a file.
    std::vector<disk_extent> (*disks)(std::size_t file, const byte_reader& read, const candidates& among);
    // For a container not changed in place (store.h): decodes its `size` bytes into `out`; false
    // with `why` for a damaged one, `out` holding what was decoded before the damage. Null for
    // one read in place.
    bool (*decode)(const unsigned char* bytes, std::size_t size, decoded_disk& out, std::string& why) = nullptr;
    // Appends the container's bytes of disk `d` to `out`, as its own tools write them, with the
    // time `now` where it keeps one; each thing it cannot hold appended to `lost`. Null for one
    // that is only read, and for D88, whose store is its bytes.
    void (*encode)(const decoded_disk& d, const std::optional<moment>& now, std::vector<unsigned char>& out,
                   losses& lost) = nullptr;
    // The endings of an output's name that ask for it, lower case, space-separated (".d88 .d77");
    // null for a container never named by an output.
    const char* endings = nullptr;
};
// What a checker reports of a container's own (its frame, its tables, its sectors' IDs) is the
// one part of a container that only imgcheck needs: it is a row of check.cpp's own table, by
// the container's name, so that the other programs do not carry it.

// The rows, in the order they are tried.
extern const std::span<const container> containers;
// The D88 row, and the raw disk's (imgraw's plain sectors: framed as the raw view of a shape,
// nothing else in the file).
extern const container& d88_container;
extern const container& raw_container;

// The container that reads the `size` bytes at `bytes` (see above); the same for a file of
// `file` bytes read through `read`.
const container& container_of(const unsigned char* bytes, std::size_t size);
const container& container_of(std::size_t file, const byte_reader& read);

}  // namespace disk
