// Runs the built quillmoth binary in a child process and captures its
// standard output, standard error and exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qmtest {

struct ProgramRun {
  std::vector<std::string> args;           // the words after argv[0] ("quillmoth")
  std::string input;                       // standard input
  std::optional<std::string> stdin_path;   // take standard input from this file instead
  bool input_through_pipe = false;         // feed the input through a pipe (sees unread input)
  std::optional<std::string> stdout_path;  // send standard output to this file (e.g. /dev/full)
  bool close_stdout = false;               // start with standard output closed
  std::string cwd;                         // working directory; empty: the current one
  std::function<void()> in_child;          // runs in the child just before exec
  std::string binary;                      // empty: the built quillmoth
};

struct ProgramResult {
  std::string out;
  std::string err;
  int status = -1;             // exit code; -1 when ended by a signal
  int signal = 0;              // the signal that ended it, if any
  bool input_consumed = true;  // with input_through_pipe: all input was taken by the child
  long max_rss_kib = 0;        // the child's peak resident memory
  double seconds = 0;          // wall time of the run
};

ProgramResult run_quillmoth(const ProgramRun& run);

// Whole file as bytes; empty when missing.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file in the directory and returns its path.
  std::string file(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

}  // namespace qmtest
