// A text as the reference host lends it: its room, then a guard filled with
// GUARD_FILL where an overrun is measured, then a reach of memory that no
// one may touch.  A routine that writes past the guard faults in the reach,
// however far it went, and never lands in memory the host uses.
#ifndef RUTINAS_GUARD_H
#define RUTINAS_GUARD_H

#include <cstddef>
#include <string>
#include <vector>

namespace refhost {

inline constexpr std::size_t GUARD_BYTES = 4096;
inline constexpr unsigned char GUARD_FILL = 0xA5;

class GuardedText {
 public:
  GuardedText() = default;
  // capacity bytes of zeros, the guard behind them, and a reach of a page.
  explicit GuardedText(std::size_t capacity);
  GuardedText(GuardedText &&other) noexcept;
  GuardedText &operator=(GuardedText &&other) noexcept;
  ~GuardedText();

  char *data() const { return text_; }
  // The bytes behind the guard that fault when touched.
  const char *reach_begin() const { return text_ + capacity_ + GUARD_BYTES; }
  std::size_t reach() const { return reach_; }
  // Makes the reach at least `bytes` long, or as long as the address space
  // has room for; the text and its guard keep their bytes, at a new address.
  void reach_at_least(std::size_t bytes);

 private:
  void map(std::size_t capacity, std::size_t reach);
  void unmap();

  void *base_ = nullptr;
  std::size_t mapped_ = 0;
  char *text_ = nullptr;
  std::size_t capacity_ = 0, reach_ = 0;
};

// A reach and the line that a write into it is reported with.
struct ReachStop {
  const char *begin, *end;
  std::string line;
};

// While armed, a fault in one of the reaches ends the process at once with
// `status`, its line written to standard error; any other fault ends it as
// it would have.  One set at a time, for the one call a process makes.
void arm_reach_stops(std::vector<ReachStop> stops, int status);
void disarm_reach_stops();

}  // namespace refhost

#endif
