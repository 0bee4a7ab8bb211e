// quillmoth: filters one e-mail message from standard input.
#include <malloc.h>

#include <cstdio>
#include <new>

#include "cli/command_line.h"

int main(int argc, char** argv) {
  // One run touches a few buffers of 128 KiB: from the heap, and kept there
  // once freed, the second pass reuses the pages the first one touched
  // instead of mapping fresh ones; the heap grows in few steps.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  mallopt(M_TOP_PAD, 512 * 1024);
  try {
    return qm::run_program(argc, argv);
  } catch (const std::bad_alloc&) {
    // Out of memory is a temporary failure: the mail system keeps the message.
    std::fputs("quillmoth: out of memory\n", stderr);
    return qm::kExitTempFail;
  }
}
