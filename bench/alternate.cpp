// alternate: times two commands run by turns, for runs of a few milliseconds
// on a shared machine. Each run is a fork and exec (no shell) with standard
// input from a file and standard output to /dev/null; the two commands take
// turns run by run, so a change in the machine's load hits both alike. It
// prints, for each command, the medians of the wall time, the user and the
// system time and the minor page faults (from wait4), and the ratio of the
// medians of the wall time and of the CPU time (user + system).
//
//   alternate [--runs N] [--warmup N] [--cpu K] --input FILE -- CMD ARGS... [--floor CMD ARGS...]
//
// --cpu K pins the harness and both commands to CPU K. Without --floor the
// one command is timed alone.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Sample {
  double wall_us = 0;
  double user_us = 0;
  double sys_us = 0;
  double minflt = 0;
};

struct Command {
  std::vector<char*> argv;  // ended by a null entry
  std::vector<Sample> samples;
};

double micros(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); }

double now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// One run of `cmd`; false when it could not be started or did not exit 0..77.
bool run_once(const Command& cmd, const char* input, Sample& out) {
  const double start = now_us();
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int in = open(input, O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0 || dup2(in, 0) < 0 || dup2(null, 1) < 0) _exit(127);
    close(in);
    close(null);
    execv(cmd.argv[0], cmd.argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return false;
  out.wall_us = now_us() - start;
  out.user_us = micros(usage.ru_utime);
  out.sys_us = micros(usage.ru_stime);
  out.minflt = static_cast<double>(usage.ru_minflt);
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Sample medians(const std::vector<Sample>& samples) {
  std::vector<double> wall, user, sys, flt;
  for (const Sample& s : samples) {
    wall.push_back(s.wall_us);
    user.push_back(s.user_us);
    sys.push_back(s.sys_us);
    flt.push_back(s.minflt);
  }
  return {median(wall), median(user), median(sys), median(flt)};
}

// The CPU time (user + system) of each run, as a median.
double median_cpu(const std::vector<Sample>& samples) {
  std::vector<double> cpu;
  for (const Sample& s : samples) cpu.push_back(s.user_us + s.sys_us);
  return median(cpu);
}

int usage_error() {
  std::fputs("usage: alternate [--runs N] [--warmup N] [--cpu K] --input FILE -- CMD ARGS... [--floor CMD ARGS...]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  int warmup = 10;
  int cpu = -1;
  const char* input = nullptr;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (i + 1 >= argc) return usage_error();
    if (std::strcmp(argv[i], "--runs") == 0) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--warmup") == 0) {
      warmup = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--cpu") == 0) {
      cpu = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--input") == 0) {
      input = argv[++i];
    } else {
      return usage_error();
    }
  }
  if (!input || i >= argc || runs < 1) return usage_error();
  std::vector<Command> commands(1);
  for (++i; i < argc; ++i) {
    if (std::strcmp(argv[i], "--floor") == 0 && commands.size() == 1) {
      commands.emplace_back();
      continue;
    }
    commands.back().argv.push_back(argv[i]);
  }
  for (Command& c : commands) {
    if (c.argv.empty()) return usage_error();
    c.argv.push_back(nullptr);
  }
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(cpu), &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
  }
  for (int r = -warmup; r < runs; ++r) {
    for (Command& c : commands) {
      Sample s;
      if (!run_once(c, input, s)) {
        std::fprintf(stderr, "alternate: %s failed\n", c.argv[0]);
        return 1;
      }
      if (r >= 0) c.samples.push_back(s);
    }
  }
  std::printf("%-8s %10s %10s %10s %10s %8s\n", "command", "wall us", "cpu us", "user us", "sys us", "minflt");
  const char* names[] = {"program", "floor"};
  for (size_t k = 0; k < commands.size(); ++k) {
    const Sample m = medians(commands[k].samples);
    std::printf("%-8s %10.1f %10.1f %10.1f %10.1f %8.0f\n", names[k], m.wall_us, median_cpu(commands[k].samples), m.user_us,
                m.sys_us, m.minflt);
  }
  if (commands.size() == 2) {
    const double wall = medians(commands[0].samples).wall_us / medians(commands[1].samples).wall_us;
    const double cpu_ratio = median_cpu(commands[0].samples) / median_cpu(commands[1].samples);
    // The median of the ratios of neighbouring runs follows a load that
    // drifts during the measurement less than the ratio of the medians.
    std::vector<double> pairs;
    for (size_t r = 0; r < commands[0].samples.size(); ++r)
      pairs.push_back(commands[0].samples[r].wall_us / commands[1].samples[r].wall_us);
    std::printf("ratio    wall %.3f  cpu %.3f  paired wall %.3f  (%d runs each)\n", wall, cpu_ratio, median(pairs), runs);
  }
  return 0;
}
