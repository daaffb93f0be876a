/*
 * Turns one directory probe into a comparable value, with a raised device failure caught and kept
 * as an answer.
 */
#include "support/probe_answer.h"

#include "platform/dos_name.h"
#include "support/throwing.h"

namespace veskaro::testing {

std::string Shown(const ProbeAnswer& a) {
  if (a.failure) return "stop " + std::to_string(static_cast<int>(*a.failure));
  return a.result != 0 ? "there" : "not there (" + std::to_string(static_cast<int>(a.reason)) + ")";
}

ProbeAnswer ProbeOnce(DirPlatform& dos, const std::string& path) {
  Probe probe(dos);
  ProbeAnswer a;
  std::string text = path;
  text.push_back('\0');
  try {
    probe.DirExists(text, &a.result);
    // Skipped when the probe throws, so a failure leaves the reason at kNone.
    a.reason = probe.LastDropReason();
  } catch (const DeviceFailureRaised& raised) {
    a.failure = raised.failure;
  }
  return a;
}

ProbeAnswer ProbeLine(DirPlatform& dos, const std::string& line) {
  std::string entry = line;
  UpperCaseAscii(entry);
  // Both `A` and `A\` end as `A`, `A\\` as `A\`, and an empty line stays empty.
  if (entry.empty() || entry.back() != '\\') entry.push_back('\\');
  entry.pop_back();
  return ProbeOnce(dos, entry);
}

}  // namespace veskaro::testing
