// What the tests read of a DOS view's private state: the one fact no
// public call tells.
#pragma once

#include <algorithm>
#include <cstddef>

#include "platform/dos/dos_view.h"

namespace veskaro {

class DosViewPeer {
 public:
  // How many files are held now.
  static std::size_t HeldCount(const DosView& view) {
    return static_cast<std::size_t>(std::count_if(view.holds_.begin(), view.holds_.end(),
                                                  [](const DosView::HoldEntry& h) { return h.open; }));
  }
};

}  // namespace veskaro
