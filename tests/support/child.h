// Runs a program as a child process the way a script would: in a working
// directory, standard input from /dev/null, standard output and standard
// error caught, in a session of its own (no controlling terminal, so the
// program draws on no terminal and nothing waits for a key).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veskaro::testing {

struct ChildResult {
  int status = -1;       // the exit status, 128 + n after signal n
  std::string out;       // standard output
  std::string err;       // standard error
};

struct ChildOptions {
  std::filesystem::path cwd;   // empty: the test's
  // Environment changes: a value sets the variable, nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// Runs `argv` (the first element looked up on PATH) and waits for it.
ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// A child run's output made fit to show inside a failure of this one: each
// line marked as the child's, so that a reader (and whatever reads this
// run's output) does not take the child's verdicts, a gtest child's
// "[  SKIPPED ]" above all, for this run's own.
std::string Nested(const std::string& output);

// The command line `a` followed by `b` (a prefix and the program it runs).
inline std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Whether `program` can be run at all (found and runs `program args`
// with status 0).
bool CanRun(const std::vector<std::string>& argv);

}  // namespace veskaro::testing
