#include "milter/milter_server.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "milter/milter_callbacks.h"

namespace qm {

namespace {

void say(const char* what, const std::string& detail, int error = 0) {
  if (error != 0) {
    std::fprintf(stderr, "quillmoth-milter: %s %s: %s\n", what, detail.c_str(), std::strerror(error));
    ::syslog(LOG_MAIL | LOG_ERR, "%s %s: %s", what, detail.c_str(), std::strerror(error));
  } else {
    std::fprintf(stderr, "quillmoth-milter: %s %s\n", what, detail.c_str());
    ::syslog(LOG_MAIL | LOG_ERR, "%s %s", what, detail.c_str());
  }
}

// A socket left behind by an earlier run goes; any other file stays, and
// the start fails.
bool remove_stale_socket(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || (say("cannot check", path, errno), false);
  if (!S_ISSOCK(st.st_mode)) {
    say("not a socket, left alone:", path);
    return false;
  }
  if (::unlink(path.c_str()) != 0) {
    say("cannot remove the stale socket", path, errno);
    return false;
  }
  return true;
}

struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
};

bool look_up_identity(const MilterOptions& o, Identity& id) {
  const passwd* pw = ::getpwnam(o.user.c_str());
  if (!pw) {
    say("no such user:", o.user);
    return false;
  }
  id.uid = pw->pw_uid;
  id.gid = pw->pw_gid;
  if (!o.group.empty()) {
    const group* gr = ::getgrnam(o.group.c_str());
    if (!gr) {
      say("no such group:", o.group);
      return false;
    }
    id.gid = gr->gr_gid;
  }
  return true;
}

bool drop_privileges(const MilterOptions& o, const Identity& id) {
  if (::setgroups(0, nullptr) != 0 && errno != EPERM) return say("cannot drop the groups of", o.user, errno), false;
  if (::setgid(id.gid) != 0) return say("cannot change to the group of", o.user, errno), false;
  if (::setuid(id.uid) != 0) return say("cannot change to the user", o.user, errno), false;
  return true;
}

bool daemonize() {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid > 0) ::_exit(0);
  if (::setsid() < 0) return false;
  const pid_t again = ::fork();  // never again the leader of a session: no controlling terminal
  if (again < 0) return false;
  if (again > 0) ::_exit(0);
  if (::chdir("/") != 0) return false;
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) return false;
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);
  return true;
}

bool write_pidfile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return say("cannot write the pid file", path, errno), false;
  std::fprintf(f, "%ld\n", static_cast<long>(::getpid()));
  if (std::fclose(f) != 0) return say("cannot write the pid file", path, errno), false;
  return true;
}

}  // namespace

int run_milter(const MilterOptions& o) {
  // A file-size limit makes writes fail with EFBIG (a temporary failure of
  // the message) instead of ending the process; a peer gone mid-reply is an
  // error on that connection only.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  ::openlog("quillmoth-milter", LOG_PID, LOG_MAIL);

  Identity id;
  if (!o.user.empty() && !look_up_identity(o, id)) return kMilterExitCritical;
  const std::string path = unix_socket_path(o.socket);
  if (!path.empty() && !remove_stale_socket(path)) return kMilterExitCritical;

  static smfiDesc description = milter_description(o);
  std::string socket = o.socket;
  if (smfi_setconn(socket.data()) != MI_SUCCESS) return say("cannot use the socket", o.socket), kMilterExitCritical;
  if (o.timeout > 0) smfi_settimeout(o.timeout);
  if (smfi_register(description) != MI_SUCCESS) return say("cannot register with", "libmilter"), kMilterExitTempFail;
  const mode_t old_mask = ::umask(static_cast<mode_t>(~o.socket_mode & 0777));
  const int opened = smfi_opensocket(false);
  ::umask(old_mask);
  if (opened != MI_SUCCESS) return say("cannot open the socket", o.socket), kMilterExitTempFail;
  if (!path.empty()) {
    if (::chmod(path.c_str(), o.socket_mode) != 0) return say("cannot set the mode of", path, errno), kMilterExitTempFail;
    if (!o.user.empty() && ::chown(path.c_str(), id.uid, id.gid) != 0)
      return say("cannot hand over", path, errno), kMilterExitTempFail;
  }
  if (!o.foreground && !daemonize()) return say("cannot detach", "from the terminal", errno), kMilterExitTempFail;
  if (!o.pidfile.empty() && !write_pidfile(o.pidfile)) return kMilterExitTempFail;
  if (!o.user.empty() && !drop_privileges(o, id)) return kMilterExitTempFail;
  ::umask(077);

  ::syslog(LOG_MAIL | LOG_INFO, "listening on %s", o.socket.c_str());
  const int result = smfi_main();
  if (!o.pidfile.empty()) ::unlink(o.pidfile.c_str());
  return result == MI_SUCCESS ? kMilterExitSuccess : kMilterExitTempFail;
}

}  // namespace qm
