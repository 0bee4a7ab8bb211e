// The message as the mail system hands it to the milter, written into a
// file the engine reads: each header field as "Name:value" and a LF, the
// blank line, then the body with every CR LF turned into a LF, which is how
// the command-line program sees the same message when a mail system
// delivers it through a pipe. The engine then gives the same results on
// both. Writes go through a fixed buffer: memory stays the same whatever
// the size of the message.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace qm {

class MessageSpool {
 public:
  // `fd`: an empty file, positioned at its start; not owned.
  explicit MessageSpool(int fd);
  MessageSpool(const MessageSpool&) = delete;
  MessageSpool& operator=(const MessageSpool&) = delete;

  // One header field. `value` is every byte after the colon as the mail
  // system gave it; `add_space` puts the one space back that a mail system
  // strips when the milter did not ask it to keep leading spaces. A LF in
  // the value that no space or tab follows gets a space, so the field stays
  // one field. A name that cannot stand before a colon on a header line
  // (empty, starting with a space, tab or CR, holding a colon, a LF or a NUL) is
  // refused with EINVAL.
  bool add_field(std::string_view name, std::string_view value, bool add_space);
  // The blank line between the header and the body.
  bool end_header();
  // A piece of the body, CR LF line ends as received; a CR at the end of one
  // piece waits for the next.
  bool add_body(std::string_view chunk);
  // Writes what is pending and rewinds the file for the engine.
  bool finish();

  bool ok() const { return error_ == 0; }
  int error() const { return error_; }  // errno of the first failure, 0 when none

 private:
  bool put(std::string_view bytes);
  bool put(char c) { return put(std::string_view(&c, 1)); }
  bool flush();
  bool fail(int error);

  int fd_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  bool pending_cr_ = false;
  int error_ = 0;
};

}  // namespace qm
