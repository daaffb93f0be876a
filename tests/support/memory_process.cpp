#include "support/memory_process.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <utility>

namespace veskaro {

namespace {

// DOS kept 15 keys of type-ahead; more than that is dropped on the host too.
constexpr std::size_t kTypeAheadMax = 16;

std::string KeyName(std::uint8_t key) {
  char name[8];
  if (key >= 0x20 && key < 0x7F) {
    std::snprintf(name, sizeof name, "%c", key);
  } else {
    std::snprintf(name, sizeof name, "%02Xh", key);
  }
  return name;
}

}  // namespace

MemoryProcess::MemoryProcess(Display& display) : display_(display) {
  // Standard error on the host takes a refusal without memory of its own;
  // so does this one, up to a few lines.
  stderr_.reserve(1024);
}

void MemoryProcess::WriteStdout(std::string_view bytes) { display_.WriteStdout(bytes); }

void MemoryProcess::WriteStderr(std::string_view bytes) { stderr_.append(bytes); }

bool MemoryProcess::StdinIsConsole() { return display_.IsConsole(StdHandle::kInput); }

bool MemoryProcess::StdoutIsConsole() { return display_.IsConsole(StdHandle::kOutput); }

void MemoryProcess::Deliver(std::uint8_t key) {
  if (listener_->OnKey(key) && type_ahead_.size() < kTypeAheadMax) type_ahead_.push_back(key);
}

void MemoryProcess::Type(std::string_view keys) {
  if (listener_ == nullptr) {
    typed_early_.append(keys);
    return;
  }
  for (char c : keys) Deliver(static_cast<std::uint8_t>(c));
}

void MemoryProcess::Script(std::string_view keys) {
  for (char c : keys) script_.push_back(static_cast<std::uint8_t>(c));
}

void MemoryProcess::SendBreakSignal() {
  signalled_ = true;
  if (listener_ != nullptr) listener_->OnBreakSignal();
}

void MemoryProcess::StartKeyboardWatch(KeyListener& listener) {
  log_.push_back("watch start");
  listener_ = &listener;
  std::string early;
  early.swap(typed_early_);
  Type(early);
}

void MemoryProcess::StopKeyboardWatch() {
  if (listener_ == nullptr) return;
  log_.push_back("watch stop");
  listener_ = nullptr;
  type_ahead_.clear();
}

void MemoryProcess::DiscardKeys() {
  log_.push_back("discard");
  type_ahead_.clear();
}

void MemoryProcess::ReadKey() {
  // Without a watcher no key can be read, as on the host.
  while (listener_ != nullptr && !signalled_ && type_ahead_.empty() && !script_.empty()) {
    std::uint8_t key = script_.front();
    script_.pop_front();
    Deliver(key);
  }
  if (type_ahead_.empty()) {
    log_.push_back("read key none");
    return;
  }
  log_.push_back("read key " + KeyName(type_ahead_.front()));
  type_ahead_.pop_front();
}

void MemoryProcess::WaitForRequest(std::atomic<std::uint32_t>& requests, std::uint32_t seen) {
  log_.push_back("wait");
  if (wait_hook_) wait_hook_();
  // A paused run with nothing left to type would wait for ever; in a test
  // that is a fault of the test's script.
  while (requests.load() == seen) {
    if (script_.empty()) throw std::logic_error("paused with no scripted key left to end the pause");
    std::uint8_t key = script_.front();
    script_.pop_front();
    Deliver(key);
  }
}

void MemoryProcess::FlushDisplay() {
  log_.push_back("flush");
  display_.Flush();
}

void MemoryProcess::EndProcess(int status) {
  // As on the host, the process ends even when memory has run out for good;
  // only the log may then lack its last entries.
  try {
    StopKeyboardWatch();
    display_.Flush();
    if (EndListener* listener = std::exchange(end_listener_, nullptr)) {
      log_.push_back("end listener");
      status = listener->OnProcessEnd(status);
    }
    log_.push_back("end " + std::to_string(status));
  } catch (const std::bad_alloc&) {
    listener_ = nullptr;
  }
  throw ProcessEnded{status};
}

}  // namespace veskaro
