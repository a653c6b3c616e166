/*
 * Fills a new disk's label entry, zeroing it first so that fields not set afterwards stay zero.
 */
#include "writer.h"

#include <algorithm>

#include "directory.h"
#include "disk.h"
#include "reader.h"

namespace disk {

void fill_label(unsigned char* e)
{
    std::fill_n(e, entry_bytes, 0);
    e[entry_user] = label_entry;
    std::copy_n(unlabelled, name_bytes + ext_bytes, e + entry_name);
    e[entry_ex] = label_exists;
}

}  // namespace disk
