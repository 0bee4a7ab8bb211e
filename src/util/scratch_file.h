// A nameless scratch file beside another file: in the directory that holds
// the file open on a descriptor, or, when that cannot be told or written
// (a file held in memory is in none), in TMPDIR (else /tmp). Removed when its descriptor is closed.
#pragma once

namespace qm {

// A new empty file open for reading and writing (mode 0600), or -1.
int open_scratch_beside(int fd) noexcept;

// The same in the directory `dir`: no other process can open it (O_TMPFILE
// leaves it without a name; where that is not supported it is made with
// O_EXCL and unlinked at once).
int open_nameless_in(const char* dir) noexcept;

}  // namespace qm
