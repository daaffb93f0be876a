/*
 * Starts a program with fork and exec, its output sent to two files in a temporary directory, and
 * reads those files back once the child has been waited for. Arguments and environment are built
 * in the parent first, so little is left to do between fork and exec. CanRun goes the same way and
 * looks only at the status, while Nested prepares captured text for quoting.
 */
#include "support/child.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/temp_dir.h"

namespace veskaro::testing {

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) throw std::invalid_argument("no program");
  // Output goes to files, so that a child writing much cannot block on a
  // full pipe while the parent waits.
  TempDir capture;
  const std::string out_path = (capture / "out").string();
  const std::string err_path = (capture / "err").string();
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the call; exec takes non-const pointers but does
  // not write through them.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The environment is made before the fork: the child only calls what is
  // safe between fork and exec.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& change : options.env) changed |= change.first == name;
    if (!changed) env_strings.push_back(entry);
  }
  for (const auto& [name, value] : options.env) {
    if (value) env_strings.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  // Taken only once env_strings is complete, since a later push_back could move the strings and
  // leave these pointers dangling.
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setsid();
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Done before the exec, so a relative program path with a slash in it is resolved from the new
    // directory.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  ChildResult result;
  // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFileBytes(out_path);
  result.err = ReadFileBytes(err_path);
  return result;
}

std::string Nested(const std::string& output) {
  std::string nested;
  std::size_t line = 0;
  while (line < output.size()) {
    std::size_t end = output.find('\n', line);
    // A last line without a newline runs to the end of the text: with 5 characters and a line
    // starting at 3, end is 4, two characters are copied and line becomes 5, which ends the loop.
    if (end == std::string::npos) end = output.size() - 1;
    nested += "  child| ";
    nested.append(output, line, end - line + 1);
    line = end + 1;
  }
  if (!nested.empty() && nested.back() != '\n') nested += '\n';
  return nested;
}

bool CanRun(const std::vector<std::string>& argv) { return RunChild(argv).status == 0; }

}  // namespace veskaro::testing
