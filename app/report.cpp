/*
 * Gathers the outcome of each list line while the program runs and turns it into text once, when
 * the process ends. Begin registers the object as the process's end listener, so a run that ends
 * before Begin gets no report from here. For each line, LineRead comes first, then Kept or
 * Dropped; Dropped formats its line at once into drops_, while the counts wait for Text. How the
 * run ended is asked of errors_ only when Text runs.
 */
#include "app/report.h"

#include <cstdio>

#include "platform/screen/cp437.h"

namespace veskaro {

namespace {

// Texts as the screen shows them: each byte its code page 437 glyph, in
// UTF-8, so that no byte of a line can act on a terminal or a log viewer.
void AppendShown(std::string& out, TextView text) {
  // Where char is signed, byte 0x82 would reach the lookup as -126; the cast makes it 130.
  for (char c : text) out += Cp437Utf8(static_cast<std::uint8_t>(c));
}

// Only 1 takes the singular: "1 line read", but "0 lines read".
void AppendCount(std::string& out, std::uint64_t count, const char* one, const char* many) {
  out += std::to_string(count);
  out += ' ';
  out += count == 1 ? one : many;
}

std::string Address(Site site) {
  // Part 3, step 9 gives "0003:0009": nine characters and the terminating null.
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", site.part, site.step);
  return text;
}

}  // namespace

std::string ShownText(TextView text) {
  std::string shown;
  AppendShown(shown, text);
  return shown;
}

TextView DropReasonText(DropReason reason) {
  switch (reason) {
    case DropReason::kNoSuchDirectory: return "no such directory";
    case DropReason::kNotADirectory: return "a file, not a directory";
    case DropReason::kLoopOrTooLong: return "a symbolic link loop or a name too long";
    case DropReason::kDriveAbsent: return "drive declared absent";
    case DropReason::kEmptyPath: return "nothing to test: an empty line or a root";
    case DropReason::kSecondPrefix: return "a second drive prefix";
    case DropReason::kNoDrive: return "a prefix that names no drive";
    case DropReason::kNone: break;
  }
  return "dropped";
}

Report::Report(Errors& errors, Process& process, ReportFile* file, std::string file_name)
    : errors_(errors), process_(process), file_(file), file_name_(std::move(file_name)) {}

void Report::Begin(TextView list_name, bool dry_run, const DropLimit& max_drop) {
  // AppendShown only appends, so a name from an earlier Begin has to go first. The counts and
  // drops_ are not reset here.
  list_name_.clear();
  AppendShown(list_name_, list_name);
  dry_run_ = dry_run;
  max_drop_ = max_drop;
  process_.SetEndListener(this);
}

void Report::Dropped(TextView entry, DropReason reason) {
  ++dropped_;
  drops_ += list_name_;
  drops_ += ':';
  // The count doubles as the line number, starting at 1, which is why LineRead must already have
  // run for this line.
  drops_ += std::to_string(lines_read_);
  drops_ += ": ";
  AppendShown(drops_, entry);
  drops_ += ": ";
  drops_ += DropReasonText(reason);
  drops_ += '\n';
}

std::string Report::Text() const {
  std::string text = drops_;
  text += list_name_;
  text += ": ";
  AppendCount(text, lines_read_, "line read", "lines read");
  text += ", ";
  text += std::to_string(kept_);
  text += " kept, ";
  text += std::to_string(dropped_);
  const StopReason stop = errors_.stop_reason();
  if (stop.kind == StopKind::kRunError && stop.number == error::kTooManyLinesDropped) {
    // None of them was dropped: the list is as it was.
    text += " would have been dropped, more than the ";
    text += std::to_string(max_drop_.Allowed(lines_read_));
    text += " that --max-drop=";
    text += max_drop_.Spelling();
    text += " allows";
  } else {
    text += " dropped";
  }
  if (dry_run_) text += "; a dry run, nothing was changed";
  // A normal end matches neither branch and adds nothing.
  if (stop.kind == StopKind::kRunError) {
    text += "; stopped by error ";
    text += std::to_string(stop.number);
    text += " (";
    text += ReportedMessage(stop.number);
    text += ") at ";
    text += Address(errors_.site());
  } else if (stop.kind == StopKind::kBreak) {
    text += "; stopped by a break at ";
    text += Address(errors_.site());
  }
  text += '\n';
  return text;
}

int Report::OnProcessEnd(int status) {
  const std::string text = Text();
  if (file_ == nullptr) {
    process_.WriteStderr(text);
    return status;
  }
  // An empty result means the file was written; otherwise it holds the reason.
  const std::string why = file_->WriteAndClose(text);
  if (why.empty()) return status;
  process_.WriteStderr("veskaro: the report could not be written to '" + file_name_ + "': " + why +
                       "\n");
  // A status that already tells of a failure is kept, so the write error does not hide it.
  return status == kExitNormal ? kExitError : status;
}

}  // namespace veskaro
