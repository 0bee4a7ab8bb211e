// quillmoth: filters one e-mail message from standard input.
#include <cstdio>
#include <new>

#include "cli/command_line.h"

int main(int argc, char** argv) {
  try {
    return qm::run_program(argc, argv);
  } catch (const std::bad_alloc&) {
    // Out of memory is a temporary failure: the mail system keeps the message.
    std::fputs("quillmoth: out of memory\n", stderr);
    return qm::kExitTempFail;
  }
}
