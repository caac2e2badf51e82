#pragma once
// Owns a destination array from cupsGetDests and frees it on every path.
#include <cups/cups.h>

#include <span>
#include <utility>

#include "core/printing/cups_library.h"

namespace hollin {

class CupsDests {
 public:
  // Asks the default CUPS server; an unreachable server (or a libcups that
  // cannot be loaded) gives an empty list.
  static CupsDests get() {
    auto lib = load_cups();
    if (!lib) return CupsDests(0, nullptr);
    cups_dest_t* dests = nullptr;
    int count = (*lib)->cupsGetDests(&dests);
    return CupsDests(count, dests);
  }

  CupsDests(const CupsDests&) = delete;
  CupsDests& operator=(const CupsDests&) = delete;
  CupsDests(CupsDests&& other) noexcept
      : count_(std::exchange(other.count_, 0)), dests_(std::exchange(other.dests_, nullptr)) {}
  CupsDests& operator=(CupsDests&& other) noexcept {
    if (this != &other) {
      reset();
      count_ = std::exchange(other.count_, 0);
      dests_ = std::exchange(other.dests_, nullptr);
    }
    return *this;
  }
  ~CupsDests() { reset(); }

  // Empty when the array is absent or the count is not positive.
  std::span<const cups_dest_t> view() const {
    if (dests_ == nullptr || count_ <= 0) return {};
    return {dests_, static_cast<std::size_t>(count_)};
  }

 private:
  CupsDests(int count, cups_dest_t* dests) : count_(count), dests_(dests) {}
  void reset() noexcept {
    if (dests_ != nullptr) cups().cupsFreeDests(count_, dests_);
    dests_ = nullptr;
    count_ = 0;
  }

  int count_ = 0;
  cups_dest_t* dests_ = nullptr;
};

}  // namespace hollin
