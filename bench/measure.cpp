// Runs one command and reports its wall time and peak memory, so that the
// benchmark times the program alone, not the copying and checking around it.
//
//   measure [--detach] [--stdout FILE] --result FILE -- COMMAND [ARG...]
//
// --detach  runs the command in a session of its own, without a controlling
//           terminal and with standard input from /dev/null, as a program
//           whose output is redirected in a batch job runs.
// --stdout  sends the command's standard output to FILE (truncated).
// --result  receives one line, "WALL_SECONDS PEAK_KIB EXIT_STATUS", written
//           whole (into FILE.part, then renamed) once the command has ended,
//           so that a watcher polling for FILE never reads half of it.
// The exit status of measure is the command's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: measure [--detach] [--stdout FILE] --result FILE -- COMMAND [ARG...]\n");
  return 2;
}

bool Redirect(const char* path, int fd, int flags) {
  int opened = open(path, flags, 0644);
  if (opened < 0) return false;
  if (opened != fd) {
    if (dup2(opened, fd) < 0) return false;
    close(opened);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool detach = false;
  const char* stdout_path = nullptr;
  const char* result_path = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    } else if (arg == "--detach") {
      detach = true;
    } else if (arg == "--stdout" && i + 1 < argc) {
      stdout_path = argv[++i];
    } else if (arg == "--result" && i + 1 < argc) {
      result_path = argv[++i];
    } else {
      return Usage();
    }
  }
  if (i >= argc || result_path == nullptr) return Usage();
  char** command = argv + i;

  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = fork();
  if (child < 0) {
    std::perror("measure: fork");
    return 1;
  }
  if (child == 0) {
    if (detach && (setsid() < 0 || !Redirect("/dev/null", 0, O_RDONLY))) _exit(126);
    if (stdout_path != nullptr && !Redirect(stdout_path, 1, O_WRONLY | O_CREAT | O_TRUNC)) _exit(126);
    execvp(command[0], command);
    std::fprintf(stderr, "measure: %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("measure: wait4");
      return 1;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double wall = static_cast<double>(end.tv_sec - start.tv_sec) +
                static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  std::string part = std::string(result_path) + ".part";
  std::FILE* result = std::fopen(part.c_str(), "w");
  if (result == nullptr) {
    std::perror("measure: result");
    return 1;
  }
  std::fprintf(result, "%.6f %ld %d\n", wall, usage.ru_maxrss, exit_status);
  if (std::fclose(result) != 0 || std::rename(part.c_str(), result_path) != 0) {
    std::perror("measure: result");
    return 1;
  }
  return exit_status;
}
