// deny_syscalls CALL=ERRNO... -- PROGRAM ARGS...
//
// Runs PROGRAM with each named system call refused with the given errno by
// a seccomp filter, as a sandbox or a hardened kernel refuses it
// (io_uring_setup=EPERM, inotify_add_watch=ENOSPC, fanotify_mark=ENOSPC). The filter holds for
// the program and everything it starts; every other call goes through.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Named {
  const char* name;
  long number;
};

// The calls the tests and the benchmark refuse, by name.
constexpr Named kCalls[] = {
    {"io_uring_setup", __NR_io_uring_setup},
    {"io_uring_enter", __NR_io_uring_enter},
    {"io_uring_register", __NR_io_uring_register},
    {"inotify_init1", __NR_inotify_init1},
    {"inotify_add_watch", __NR_inotify_add_watch},
    {"inotify_rm_watch", __NR_inotify_rm_watch},
    {"fanotify_init", __NR_fanotify_init},
    {"fanotify_mark", __NR_fanotify_mark},
    {"name_to_handle_at", __NR_name_to_handle_at},
    {"statfs", __NR_statfs},
    {"fstatfs", __NR_fstatfs},
    {"poll", __NR_poll},
    {"ppoll", __NR_ppoll},
    {"read", __NR_read},
    {"openat", __NR_openat},
    {"getdents64", __NR_getdents64},
};

struct Errno {
  const char* name;
  int value;
};

// An errno without a row here is rejected by main, so a new one must be added before a rule can
// use it.
constexpr Errno kErrnos[] = {
    {"EPERM", EPERM},   {"ENOSYS", ENOSYS}, {"ENOMEM", ENOMEM}, {"ENOSPC", ENOSPC},
    {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"EACCES", EACCES}, {"EINVAL", EINVAL},
    {"EIO", EIO},       {"EAGAIN", EAGAIN}, {"EINTR", EINTR},   {"ENODEV", ENODEV},
    {"EXDEV", EXDEV},   {"EOPNOTSUPP", EOPNOTSUPP}, {"EOVERFLOW", EOVERFLOW},
};

// Hands back the exit status, so that main can report and leave in one statement.
int Fail(const std::string& why) {
  std::fprintf(stderr, "deny_syscalls: %s\n", why.c_str());
  return 126;
}

}  // namespace

int main(int argc, char** argv) {
  // Call numbers differ between architectures, so the filter looks at the architecture first. On
  // x86-64 the jump skips the allow and loads the call number, which stays in the accumulator for
  // all the comparisons added below.
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view rule = argv[i];
    const std::size_t eq = rule.find('=');
    if (eq == std::string_view::npos) return Fail("not CALL=ERRNO: " + std::string(rule));
    const std::string_view call = rule.substr(0, eq);
    const std::string_view error = rule.substr(eq + 1);
    // Not found is -1 and not 0, because 0 is a real call number: read has it on x86-64.
    long number = -1;
    for (const Named& n : kCalls) {
      if (call == n.name) number = n.number;
    }
    int value = -1;
    for (const Errno& e : kErrnos) {
      if (error == e.name) value = e.value;
    }
    if (number < 0) return Fail("unknown call: " + std::string(call));
    if (value < 0) return Fail("unknown errno: " + std::string(error));
    // Each rule is a pair of instructions. An equal number falls through to the return after it,
    // and any other number skips that one instruction to the next rule. The first rule for a call
    // therefore wins: after read=EIO, a later read=EINTR is never reached.
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1));
    // The low 16 bits of the filter's return value carry the errno that the caller will see.
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(value)));
  }
  // Catches both a missing "--", where i has reached argc, and a "--" with nothing after it: with
  // read=EIO -- alone, argc is 3, i is 2 and i + 1 is 3.
  if (i + 1 >= argc) return Fail("usage: deny_syscalls CALL=ERRNO... -- PROGRAM ARGS...");
  // Has to come last: it is where a call lands that matched no rule, and the kernel accepts only a
  // filter that ends in a return.
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process. Both settings
  // survive the exec, which is how they reach the program; the exec itself already runs under the
  // filter.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    return Fail(std::string("cannot set the filter: ") + std::strerror(errno));
  }
  // The tail of argv serves as the program's own argument list, since argv ends in a null pointer.
  // The call returns only when it fails.
  execvp(argv[i + 1], argv + i + 1);
  return Fail(std::string("cannot run ") + argv[i + 1] + ": " + std::strerror(errno));
}
