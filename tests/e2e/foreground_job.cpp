// A test-only launcher: runs a command as a job of its own in the
// terminal's foreground, the way a shell with job control runs a
// foreground job, but without acting when the job stops: a stopped job
// stays the terminal's foreground until something continues it.
//
//   foreground_job COMMAND [ARGUMENT...]
//
// A tmux pane's command and everything it starts share one process group
// whose members have no parent in another group of the session, and the
// host discards a stop signal sent into such a group. The job here has a
// parent in another group, so it can be stopped and continued with kill.
// Exit status: the command's, 128 + n after signal n; 127 when it cannot
// be started.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: foreground_job COMMAND [ARGUMENT...]\n");
    return 2;
  }
  // Handing the terminal over from the background would stop this process.
  ::signal(SIGTTOU, SIG_IGN);
  const pid_t child = ::fork();
  if (child < 0) return 127;
  if (child == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    ::signal(SIGTTOU, SIG_DFL);
    ::execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    ::_exit(127);
  }
  ::setpgid(child, child);
  ::tcsetpgrp(STDIN_FILENO, child);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
