#include "guard.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace refhost {

namespace {

std::size_t page_size() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

std::size_t pages_for(std::size_t bytes) {
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

// Reserves `total` bytes that fault when touched, of which the first `open`
// can be read and written; null when the address space has no room.
void *reserve(std::size_t total, std::size_t open) {
#if defined(_WIN32)
  void *base = VirtualAlloc(nullptr, total, MEM_RESERVE, PAGE_NOACCESS);
  if (base && !VirtualAlloc(base, open, MEM_COMMIT, PAGE_READWRITE)) {
    VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
  }
  return base;
#else
  void *base = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  if (mprotect(base, open, PROT_READ | PROT_WRITE) != 0) {
    munmap(base, total);
    return nullptr;
  }
  return base;
#endif
}

void release(void *base, std::size_t total) {
#if defined(_WIN32)
  (void)total;
  VirtualFree(base, 0, MEM_RELEASE);
#else
  munmap(base, total);
#endif
}

}  // namespace

GuardedText::GuardedText(std::size_t capacity) { map(capacity, page_size()); }

GuardedText::GuardedText(GuardedText &&other) noexcept { *this = std::move(other); }

GuardedText &GuardedText::operator=(GuardedText &&other) noexcept {
  if (this != &other) {
    unmap();
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    text_ = std::exchange(other.text_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    reach_ = std::exchange(other.reach_, 0);
  }
  return *this;
}

GuardedText::~GuardedText() { unmap(); }

void GuardedText::unmap() {
  if (base_) release(base_, mapped_);
  base_ = nullptr;
}

// The text starts where its room and guard end at a page's end, so that the
// reach begins right behind the guard.  A reach the address space cannot
// hold is halved until it can, down to a page.
void GuardedText::map(std::size_t capacity, std::size_t reach) {
  const std::size_t open = pages_for(capacity + GUARD_BYTES);
  reach = pages_for(std::max<std::size_t>(reach, 1));
  void *base = nullptr;
  while (!(base = reserve(open + reach, open))) {
    if (reach <= page_size()) throw std::bad_alloc();
    reach = pages_for(reach / 2);
  }
  base_ = base;
  mapped_ = open + reach;
  capacity_ = capacity;
  reach_ = reach;
  text_ = static_cast<char *>(base) + open - GUARD_BYTES - capacity;
  std::memset(text_ + capacity, GUARD_FILL, GUARD_BYTES);
}

void GuardedText::reach_at_least(std::size_t bytes) {
  if (!base_ || bytes <= reach_) return;
  GuardedText wider;
  wider.map(capacity_, bytes);
  std::memcpy(wider.text_, text_, capacity_ + GUARD_BYTES);
  *this = std::move(wider);
}

namespace {

// What the fault handler reads: set before a call, cleared after it.
std::vector<ReachStop> stops;
std::atomic<bool> armed{false};
int stop_status = 0;

// The line of the reach that holds `at`, or null.
const ReachStop *stop_at(const void *at) {
  if (!armed.load()) return nullptr;
  const char *byte = static_cast<const char *>(at);
  for (const ReachStop &s : stops)
    if (byte >= s.begin && byte < s.end) return &s;
  return nullptr;
}

#if defined(_WIN32)
PVOID handler = nullptr;

LONG WINAPI on_fault(EXCEPTION_POINTERS *e) {
  const EXCEPTION_RECORD *r = e->ExceptionRecord;
  if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  const ReachStop *s = stop_at(reinterpret_cast<const void *>(r->ExceptionInformation[1]));
  if (!s) return EXCEPTION_CONTINUE_SEARCH;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), s->line.data(), static_cast<DWORD>(s->line.size()), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(stop_status));
  return EXCEPTION_CONTINUE_SEARCH;
}
#else
struct sigaction previous_segv, previous_bus;

void on_fault(int signal, siginfo_t *info, void *) {
  if (const ReachStop *s = stop_at(info->si_addr)) {
    // Only write and _exit: the routine stopped wherever it was.
    for (std::size_t done = 0; done < s->line.size();) {
      const ssize_t n = write(STDERR_FILENO, s->line.data() + done, s->line.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(stop_status);
  }
  // Not ours: the fault comes again, and ends the process as it would have.
  sigaction(signal, signal == SIGSEGV ? &previous_segv : &previous_bus, nullptr);
}
#endif

}  // namespace

void arm_reach_stops(std::vector<ReachStop> reaches, int status) {
  disarm_reach_stops();
  stops = std::move(reaches);
  stop_status = status;
#if defined(_WIN32)
  handler = AddVectoredExceptionHandler(1, on_fault);
#else
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &previous_segv);
  sigaction(SIGBUS, &action, &previous_bus);
#endif
  armed.store(true);
}

void disarm_reach_stops() {
  if (!armed.exchange(false)) return;
#if defined(_WIN32)
  RemoveVectoredExceptionHandler(handler);
#else
  sigaction(SIGSEGV, &previous_segv, nullptr);
  sigaction(SIGBUS, &previous_bus, nullptr);
#endif
  stops.clear();
}

}  // namespace refhost
