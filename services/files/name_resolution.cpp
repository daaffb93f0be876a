#include "services/files/name_resolution.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_name.h"
#include "services/errors/error_numbers.h"

namespace veskaro {

namespace {

// The most characters the current directory adds to a full path in DOS: a
// backslash and 63 characters.
constexpr std::size_t kCurrentDirectoryCharged = 64;

constexpr std::string_view kDeviceNames[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                             "LPT1", "LPT2", "LPT3", "PIPE"};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDeviceName(TextView name) {
  if (name.size() < 5 || name[4] != ':') return false;
  std::string head(name.substr(0, 4));
  UpperCaseAscii(head);
  return std::find(std::begin(kDeviceNames), std::end(kDeviceNames), head) != std::end(kDeviceNames);
}

bool IsBadByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || std::strchr("\"+,:;<=>[]|", c) != nullptr;
}

// One resolution: the components done so far, the one being read, and the
// totals the length limit is checked against after every character.
class NameResolution {
 public:
  NameResolution(FilePlatform& platform, Fatal& fatal) : platform_(platform), fatal_(fatal) {}

  std::string Resolve(TextView name, std::string* spelled) {
    if (name.empty()) fatal_.RunError(error::kBadFileNameOrNumber);
    // The system's devices are no files of the host.
    if (IsDeviceName(name)) fatal_.RunError(error::kDeviceUnavailable);
    const TextView rest = TakeDrive(name);
    TextView components = TakeStart(rest);
    StartComponent('\\');
    for (char c : components) {
      if (IsSeparator(c)) {
        FinishComponent();
        StartComponent(c);
        // The separator is a character of the full path too, also when no
        // component follows it.
        CheckLength();
      } else {
        AddCharacter(c);
      }
    }
    FinishComponent();
    if (!done_.empty() && done_.back().text.find_first_of("*?") != std::string::npos) {
      fatal_.RunError(error::kBadFileName);
    }
    if (spelled != nullptr) *spelled = SpelledPath();
    return FullPath();
  }

 private:
  struct Component {
    char separator = '\\';   // the one written before it
    std::string text;
    std::string spelled;     // the text neither dotted nor cut
    bool from_directory = false;
  };

  // The drive: the prefix's, or the current one. A byte that is no letter
  // names no drive (-1), which no platform has. The name after the prefix.
  TextView TakeDrive(TextView name) {
    const DrivePrefix prefix = SplitDrivePrefix(name);
    if (prefix.present) {
      letter_ = prefix.letter;
      drive_ = prefix.drive;
    } else {
      drive_ = platform_.CurrentDrive();
      letter_ = static_cast<char>('A' + drive_);
    }
    return prefix.rest;
  }

  // A relative name starts from the drive's current directory, whose
  // components are taken as the host names they are; an absolute one from
  // its root separator. What is left to read.
  TextView TakeStart(TextView rest) {
    if (!rest.empty() && IsSeparator(rest[0])) {
      root_ = rest[0];
      return rest.substr(1);
    }
    std::string directory;
    if (drive_ < 0 || drive_ > 25 || !platform_.CurrentDirectory(drive_, &directory)) {
      fatal_.RunError(error::kDeviceUnavailable);
    }
    std::size_t i = 0;
    while (i < directory.size()) {
      std::size_t j = directory.find('\\', i);
      if (j == std::string::npos) j = directory.size();
      if (j > i) {
        std::string host_name = directory.substr(i, j - i);
        done_.push_back(Component{'\\', host_name, host_name, true});
        text_total_ += j - i;
        directory_total_ += j - i + 1;
      }
      i = j + 1;
    }
    return rest;
  }

  void StartComponent(char separator) {
    current_ = Component{separator, {}, {}, false};
    has_dot_ = false;
    base_length_ = 0;
    extension_length_ = 0;
  }

  // Upper-cased; a dot only once and never first but in "." and ".."; a
  // dot put in after eight characters; the extension cut after three.
  void AddCharacter(char c) {
    const char u = UpperAscii(c);
    if (IsBadByte(u)) fatal_.RunError(error::kBadFileName);
    if (!current_.text.empty() && current_.text[0] == '.') {
      if (u == '.' && current_.text == ".") {
        current_.text = "..";
        current_.spelled = "..";
        CheckLength();
        return;
      }
      fatal_.RunError(error::kBadFileName);
    }
    if (u == '.') {
      if (has_dot_) fatal_.RunError(error::kBadFileName);
      has_dot_ = !current_.text.empty();
      current_.text += '.';
      current_.spelled += '.';
      CheckLength();
      return;
    }
    current_.spelled += u;
    if (!has_dot_ && base_length_ == 8) {
      current_.text += '.';
      has_dot_ = true;
      CheckLength();
    }
    if (has_dot_) {
      if (extension_length_ == 3) return;
      ++extension_length_;
    } else {
      ++base_length_;
    }
    current_.text += u;
    CheckLength();
  }

  // "." is dropped, ".." takes the last component away (none left: 64),
  // anything else joins the components done.
  void FinishComponent() {
    if (current_.text == ".") return;
    if (current_.text == "..") {
      if (done_.empty()) fatal_.RunError(error::kBadFileName);
      text_total_ -= done_.back().text.size();
      if (done_.back().from_directory) directory_total_ -= done_.back().text.size() + 1;
      done_.pop_back();
      return;
    }
    text_total_ += current_.text.size();
    done_.push_back(std::move(current_));
  }

  // "X:", the root separator, the texts and one separator before each text
  // but the first; the current directory's part charged at most 64.
  void CheckLength() {
    const std::size_t items = done_.size() + 1;
    const std::size_t length = 3 + text_total_ + current_.text.size() + (items - 1);
    const std::size_t charged =
        length - directory_total_ + std::min(directory_total_, kCurrentDirectoryCharged);
    if (charged > kFullPathMax) fatal_.RunError(error::kBadFileName);
  }

  std::string FullPath() const {
    std::string full;
    full.reserve(3 + text_total_ + done_.size());
    full += letter_;
    full += ':';
    full += root_;
    for (std::size_t i = 0; i < done_.size(); ++i) {
      if (i > 0) full += done_[i].separator;
      full += done_[i].text;
    }
    return full;
  }

  std::string SpelledPath() const {
    std::string spelled = {letter_, ':', '\\'};
    for (std::size_t i = 0; i < done_.size(); ++i) {
      if (i > 0) spelled += '\\';
      spelled += done_[i].spelled;
    }
    return spelled;
  }

  FilePlatform& platform_;
  Fatal& fatal_;
  char letter_ = 0;
  int drive_ = 0;
  char root_ = '\\';
  std::vector<Component> done_;
  std::size_t text_total_ = 0;        // characters of the texts in done_
  std::size_t directory_total_ = 0;   // their characters from the current directory, separators included
  Component current_;                 // the component being read
  bool has_dot_ = false;
  std::size_t base_length_ = 0;
  std::size_t extension_length_ = 0;
};

}  // namespace

std::string ResolveFileName(FilePlatform& platform, Fatal& fatal, TextView name,
                            std::string* spelled) {
  return NameResolution(platform, fatal).Resolve(name, spelled);
}

}  // namespace veskaro
