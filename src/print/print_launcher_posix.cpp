// The POSIX print launcher: `lp` (the CUPS client) found on PATH and started through a double fork.
//
// Why a double fork: the command must not wait for the print program, yet a child that nobody waits for
// stays a zombie. The intermediate child only forks and exits, so waiting for it costs no more than a
// fork; the grandchild that runs `lp` is re-parented to the system's reaper. Unlike a reaper thread, this
// leaves nothing running in our process after the command returns, and unlike a SIGCHLD handler it cannot
// steal the exit status of children that other parts of the shell (GLib) wait for.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "os_error.hpp"
#include "path_search.hpp"
#include "print_launcher.hpp"

namespace quillo::print {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string default_path() {
  // What execvp uses when PATH is unset.
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string value(size, '\0');
  ::confstr(_CS_PATH, value.data(), size);
  value.resize(size - 1);
  return value;
}

// Only async-signal-safe calls from here on: the shell has other threads, whose locks a forked child
// inherits in whatever state they were.
[[noreturn]] void report_and_exit(int fd, int error) {
  ssize_t ignored = ::write(fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

void reset_signals() {
  // The program gets default dispositions and an empty mask, not what the shell set for itself.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    ::sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

std::optional<std::string> spawn_detached(const std::string& program,
                                          const std::vector<std::string>& arguments) {
  // Everything the children need is prepared before forking: they must not allocate.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The pipe carries the errno of a failed fork or exec; a successful exec closes it (O_CLOEXEC), which
  // the parent reads as end of file.
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return describe_os_error(errno);

  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    const int error = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return describe_os_error(error);
  }
  if (intermediate == 0) {
    ::close(status_pipe[0]);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(status_pipe[1], errno);
    if (grandchild == 0) {
      reset_signals();
#ifdef CLOSE_RANGE_CLOEXEC
      // Descriptors some library left inheritable are not lp's to keep; the status pipe stays usable
      // until the exec itself.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
      ::execv(program.c_str(), argv.data());
      report_and_exit(status_pipe[1], errno);
    }
    ::_exit(0);
  }

  ::close(status_pipe[1]);
  // Returns as soon as the intermediate child has forked. ECHILD means someone else reaped it (SIGCHLD
  // ignored), which is just as good.
  while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
  }
  int child_error = 0;
  ssize_t received;
  do {
    received = ::read(status_pipe[0], &child_error, sizeof child_error);
  } while (received < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (received == static_cast<ssize_t>(sizeof child_error)) return describe_os_error(child_error);
  return std::nullopt;
}

std::optional<std::string> start_print(const NativePath& file) {
  const char* path_value = std::getenv("PATH");
  const std::optional<std::string> lp = find_posix_executable(
      "lp", path_value != nullptr ? std::string(path_value) : default_path(), is_executable_file);
  if (!lp) return std::string("program not found");
  // lp would read a name starting with "-" as an option; the temporary folder is absolute, this only
  // guards the case where even the current folder could not be found.
  const std::string argument = !file.empty() && file.front() == '/' ? file : "./" + file;
  return spawn_detached(*lp, {"lp", argument});
}

}  // namespace quillo::print

#endif
