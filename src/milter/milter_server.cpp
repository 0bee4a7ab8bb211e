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

// As root every step must hold: a root that cannot drop its supplementary
// groups (a user namespace that denies setgroups) would keep root's groups
// under the new user. Without root the groups are the process's own, and
// only setgroups' EPERM is expected.
bool drop_privileges(const MilterOptions& o, const Identity& id) {
  if (::setgroups(0, nullptr) != 0 && (errno != EPERM || ::geteuid() == 0))
    return say("cannot drop the groups of", o.user, errno), false;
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

// The pid file is made new, as root, in a directory that may not be only
// root's: O_EXCL|O_NOFOLLOW never writes through a link planted at the
// path, nor into a file someone made there. What an earlier run left is
// removed only when it is a plain file (unlink removes a link, never what it
// points to); anything else stays and the start fails.
bool write_pidfile(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0644);
  if (fd < 0 && errno == EEXIST) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return say("cannot check the pid file", path, errno), false;
    if (!S_ISREG(st.st_mode)) return say("not a plain file, left alone:", path), false;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return say("cannot remove the old pid file", path, errno), false;
    fd = ::open(path.c_str(), kFlags, 0644);
  }
  if (fd < 0) return say("cannot make the pid file", path, errno), false;
  const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  if (::close(fd) != 0 || !written) return say("cannot write the pid file", path, written ? errno : error), false;
  return true;
}

// The socket's mode comes from the umask in force at bind(), so nothing
// is ever chmod'ed by its path. Its owner is set on the file that bind()
// made: the path is opened without following a link (O_PATH|O_NOFOLLOW), the
// file checked (a socket of root's with one name, so neither a link, nor a
// hard link, nor a socket someone else made and moved there), and only
// then is that very file handed over through its descriptor. Whoever can
// write the socket's directory may still swap the name; the check then
// fails the start and no other file changes hands.
bool hand_over_socket(const std::string& path, mode_t mode, const Identity* id) {
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return say("cannot open the new socket", path, errno), false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) say("cannot check the new socket", path, errno);
  if (ok && (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)) {
    say("the new socket was replaced; nothing handed over:", path);
    ok = false;
  }
  // A directory's default ACL may have overridden the umask: the mode is
  // then set on the same file, through the descriptor's name in /proc.
  if (ok && (st.st_mode & 07777) != mode && ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) != 0) {
    say("cannot set the mode of", path, errno);
    ok = false;
  }
  if (ok && id && ::fchownat(fd, "", id->uid, id->gid, AT_EMPTY_PATH) != 0) {
    say("cannot hand over", path, errno);
    ok = false;
  }
  ::close(fd);
  return ok;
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
  if (!path.empty() && !hand_over_socket(path, o.socket_mode, o.user.empty() ? nullptr : &id)) return kMilterExitTempFail;
  if (!o.foreground && !daemonize()) return say("cannot detach", "from the terminal", errno), kMilterExitTempFail;
  if (!o.pidfile.empty() && !write_pidfile(o.pidfile)) return kMilterExitTempFail;
  if (!o.user.empty() && !drop_privileges(o, id)) {
    if (!o.pidfile.empty()) ::unlink(o.pidfile.c_str());
    return kMilterExitTempFail;
  }
  ::umask(077);

  ::syslog(LOG_MAIL | LOG_INFO, "listening on %s", o.socket.c_str());
  const int result = smfi_main();
  // As the milter's user now: this removes the pid file where that user may
  // (a run directory of its own); elsewhere the next start replaces it.
  if (!o.pidfile.empty()) ::unlink(o.pidfile.c_str());
  return result == MI_SUCCESS ? kMilterExitSuccess : kMilterExitTempFail;
}

}  // namespace qm
