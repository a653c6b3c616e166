// Checking a whole image: every problem found in its frame, sector headers and directory.
#pragma once

namespace disk {

}  // namespace disk
