# Sourced by the scripts that run programs under wine.
#
# wine_loader_failed FILE: whether FILE holds the host loader's own
# failure as a wine process ends (glibc's "Inconsistency detected by
# ld.so" from _dl_fini, seen on loaded machines). That is wine's fault,
# after the Windows program has ended, and it takes the program's exit
# status with it; such a run tells nothing and is made again.
wine_loader_failed() {
  grep -q '^Inconsistency detected by ld.so: ' "$1"
}
