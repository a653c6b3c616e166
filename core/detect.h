// Opening an image whose format is not named: the format it is found to be, among the built-in
// ones and the shaped definitions the caller read (those of ./diskdefs, for a program).
#pragma once

#include <cstddef>
#include <vector>

#include "format.h"
#include "reader.h"

namespace disk {

// How opening an image went: opened; not holding what its format addresses; its format not
// told (among several that fit, where detection leaves those: several_formats); or no D88 image
// at all (a raw disk, a file of another kind).
enum class open_result { ok, bad_image, unknown_format, several_formats, not_an_image };

// Whether an image is opened to be read, checked or changed: a program that writes never
// chooses among several formats, and a checker takes the one format an image opens under,
// problems and all.
enum class open_for { reading, checking, writing };

// The formats an image given without -f may be found to be, in the order they are tried: the
// built-in ones (builtin_formats), each replaced by a shaped definition of its name in `local`
// (the shaped definitions of ./diskdefs, for a program), then the other definitions there. The
// pointers are into `local` and the built-ins.
using candidates = std::vector<const format*>;
candidates detection_candidates(const std::vector<format>& local);
// The built-in formats alone, where no definitions of the user's own are given.
const candidates& builtin_candidates();

// Whether the directory of an opened image makes sense of its disk, as detection judges it: no
// problem a checker reports in what places data (user bytes, blocks inside the disk, no block
// claimed twice, extents and records that fit). The name of an entry that holds no block (ASM
// run without a file name leaves blank-named entries of no records) and the time stamps and
// label, which place no data, are not held against it; a checker still reports them.
bool directory_sound(const image& im);

// The format an image whose first `size` bytes are in scratch.bytes is found to be (as
// open_disk finds it), or null when it cannot be told; the rest of `scratch` is used up. Where
// it is null because several candidates fit and none is taken, `fitting` (when given) receives
// those, in the order tried; else it is left empty.
//
// Of the candidates whose shape the image has (shape_matches), the default disk alone is taken
// with its own checks. Otherwise a candidate counts only where the image opens under it, and is
// sound where its directory is (directory_sound). A reader takes the one sound candidate (none
// where several are: those fit); a checker, where none is, the one the image opens under; a
// program that writes takes a sound candidate only where the image opens under no other, and
// none at all where it opens under several (those fit). Where that takes nothing (and for a
// writer nothing opened), the image is taken for a default disk, as one of no candidate's
// shape: unless it does not open as one, is a D88 image (is_d88_image) and is not like the
// default disk (shape_resembles), which is of no format that can be told.
const format* detect_format(image& scratch, std::size_t size, open_for use = open_for::reading,
                            const candidates& among = builtin_candidates(), candidates* fitting = nullptr);

// Opens an image of which the caller has put the first `size` bytes into im.bytes under format
// `f`, or, with none, under the format it is found to be among `among` (detect_format):
// unknown_format when that cannot be told, several_formats (and those in `fitting`, when
// given) where several fit. An image that does not open is a bad image, or not_an_image where
// the file does not even start as an image of its container does (d88_header for D88).
open_result open_disk(image& im, std::size_t size, const format* f = nullptr, open_for use = open_for::reading,
                      const candidates& among = builtin_candidates(), candidates* fitting = nullptr);

// Whether the first `size` bytes at `bytes` are an image that a writer may replace: any D88
// image (is_d88_image), or what opens under `f`, or under a built-in format it is found to be.
bool is_image(const unsigned char* bytes, std::size_t size, const format* f = nullptr);

}  // namespace disk
