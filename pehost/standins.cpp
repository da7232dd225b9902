// The stand-ins bound to the DLL's imports: the model of KERNEL32 and msvcrt
// that the tests hold the DLL to.  What can be modelled exactly is (msvcrt's
// generator, the directory calls' results, the per-thread error and TLS
// slots); the rest does what a DLL of this kind needs and says so.
//
// Code built by mingw for i686 may call in with a stack aligned to 4 bytes
// only, while code built for Linux i386 assumes 16: every stand-in realigns
// (force_align_arg_pointer).  KERNEL32's are stdcall, msvcrt's cdecl.
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "internal.h"
#include "pehost.h"

#define STDCALL_STAND_IN __attribute__((stdcall, force_align_arg_pointer))
#define CDECL_STAND_IN __attribute__((cdecl, force_align_arg_pointer))

namespace pehost::detail {
namespace {

using BOOL = int32_t;
using DWORD = uint32_t;
constexpr BOOL kTrue = 1, kFalse = 0;

constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_BAD_LENGTH = 24;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;

[[noreturn]] void fatal(const char *what) {
  const std::string line = std::string("pehost: ") + what + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

// --- KERNEL32: errors and TLS slots --------------------------------------------

thread_local DWORD t_last_error = 0;

DWORD STDCALL_STAND_IN k32_GetLastError() { return t_last_error; }
void STDCALL_STAND_IN k32_SetLastError(DWORD code) { t_last_error = code; }

std::bitset<kTlsSlots> g_tls_used;  // under registry_mutex

void clear_tls_slot_everywhere(DWORD index) {
  for_each_block([index](Block *block) { block_tls_slots(block)[index] = nullptr; });
}

// A new index reads null on every thread, as on Windows.
DWORD STDCALL_STAND_IN k32_TlsAlloc() {
  std::lock_guard lock(registry_mutex());
  for (DWORD i = 0; i < kTlsSlots; ++i) {
    if (g_tls_used[i]) continue;
    g_tls_used[i] = true;
    clear_tls_slot_everywhere(i);
    return i;
  }
  t_last_error = ERROR_NO_MORE_ITEMS;
  return TLS_OUT_OF_INDEXES;
}

BOOL STDCALL_STAND_IN k32_TlsFree(DWORD index) {
  std::lock_guard lock(registry_mutex());
  if (index >= kTlsSlots || !g_tls_used[index]) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return kFalse;
  }
  g_tls_used[index] = false;
  clear_tls_slot_everywhere(index);
  return kTrue;
}

// Windows clears the last error when TlsGetValue succeeds.  Only the 64 slots
// of the TEB are modelled, not the expansion slots beyond them.
void *STDCALL_STAND_IN k32_TlsGetValue(DWORD index) {
  Block *block = current_block();
  if (index >= kTlsSlots || !block) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  t_last_error = 0;
  return block_tls_slots(block)[index];
}

BOOL STDCALL_STAND_IN k32_TlsSetValue(DWORD index, void *value) {
  Block *block = current_block();
  if (index >= kTlsSlots || !block) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return kFalse;
  }
  block_tls_slots(block)[index] = value;
  return kTrue;
}

// --- KERNEL32: critical sections -------------------------------------------------

// Windows' CRITICAL_SECTION, 24 bytes in the DLL's own data.  The lock is a
// recursive pthread mutex the stand-in allocates; its address takes the
// DebugInfo word.  The other words are not kept up to date.
struct CriticalSection {
  void *debug_info;
  int32_t lock_count;
  int32_t recursion_count;
  void *owning_thread;
  void *lock_semaphore;
  uint32_t spin_count;
};
static_assert(sizeof(CriticalSection) == 24);

pthread_mutex_t *mutex_of(CriticalSection *cs, const char *caller) {
  if (!cs || !cs->debug_info)
    fatal((std::string(caller) + " on a critical section never initialised").c_str());
  return static_cast<pthread_mutex_t *>(cs->debug_info);
}

void STDCALL_STAND_IN k32_InitializeCriticalSection(CriticalSection *cs) {
  auto *mutex = new (std::nothrow) pthread_mutex_t;
  if (!mutex) fatal("InitializeCriticalSection: out of memory");
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  *cs = CriticalSection{mutex, -1, 0, nullptr, nullptr, 0};
}

void STDCALL_STAND_IN k32_EnterCriticalSection(CriticalSection *cs) {
  pthread_mutex_lock(mutex_of(cs, "EnterCriticalSection"));
}

void STDCALL_STAND_IN k32_LeaveCriticalSection(CriticalSection *cs) {
  if (pthread_mutex_unlock(mutex_of(cs, "LeaveCriticalSection")) != 0)
    fatal("LeaveCriticalSection by a thread that does not hold it");
}

void STDCALL_STAND_IN k32_DeleteCriticalSection(CriticalSection *cs) {
  pthread_mutex_t *mutex = mutex_of(cs, "DeleteCriticalSection");
  pthread_mutex_destroy(mutex);
  delete mutex;
  *cs = CriticalSection{};
}

// --- KERNEL32: modules -------------------------------------------------------------

// Only images this process loaded through pehost are modules; no other DLL
// (libgcc's, which mingw's start-up asks for) is ever found.
void *STDCALL_STAND_IN k32_GetModuleHandleA(const char *name) {
  void *module = name ? module_by_name(name) : nullptr;
  if (!module) t_last_error = ERROR_MOD_NOT_FOUND;
  return module;
}

void *STDCALL_STAND_IN k32_LoadLibraryA(const char *name) {
  void *module = name ? module_by_name(name) : nullptr;
  if (!module || !module_reference(module, +1)) {
    t_last_error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  return module;
}

// Releases only what LoadLibraryA handed out; the host's own reference is the
// host's to drop.
BOOL STDCALL_STAND_IN k32_FreeLibrary(void *module) {
  if (module_reference(module, -1)) return kTrue;
  t_last_error = ERROR_INVALID_HANDLE;
  return kFalse;
}

void *STDCALL_STAND_IN k32_GetProcAddress(void *module, const char *name) {
  void *address = module_export(module, name);
  if (!address) t_last_error = ERROR_PROC_NOT_FOUND;
  return address;
}

// --- KERNEL32: memory and time -------------------------------------------------------

constexpr DWORD PAGE_NOACCESS = 0x01, PAGE_READONLY = 0x02, PAGE_READWRITE = 0x04,
                PAGE_WRITECOPY = 0x08, PAGE_EXECUTE = 0x10, PAGE_EXECUTE_READ = 0x20,
                PAGE_EXECUTE_READWRITE = 0x40, PAGE_EXECUTE_WRITECOPY = 0x80;
constexpr DWORD MEM_COMMIT = 0x1000, MEM_IMAGE = 0x1000000;

DWORD page_flags(int protection) {
  const bool r = protection & PROT_READ, w = protection & PROT_WRITE, x = protection & PROT_EXEC;
  if (x) return w ? PAGE_EXECUTE_READWRITE : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  return w ? PAGE_READWRITE : r ? PAGE_READONLY : PAGE_NOACCESS;
}

// Copy-on-write is not modelled: it is plain writable.  -1 for a value that
// is not exactly one protection (PAGE_GUARD and the like included).
int prot_flags(DWORD page) {
  switch (page) {
    case PAGE_NOACCESS:
      return PROT_NONE;
    case PAGE_READONLY:
      return PROT_READ;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
      return PROT_READ | PROT_WRITE;
    case PAGE_EXECUTE:
      return PROT_EXEC;
    case PAGE_EXECUTE_READ:
      return PROT_READ | PROT_EXEC;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
  }
  return -1;
}

struct MemoryBasicInformation {
  void *base_address;
  void *allocation_base;
  DWORD allocation_protect;
  uint32_t region_size;
  DWORD state;
  DWORD protect;
  DWORD type;
};
static_assert(sizeof(MemoryBasicInformation) == 28);

// Answers for the pages of loaded images only, as the loader mapped or
// VirtualProtect left them; any other address fails.
uint32_t STDCALL_STAND_IN k32_VirtualQuery(const void *address, MemoryBasicInformation *info,
                                           uint32_t length) {
  if (!info || length < sizeof *info) {
    t_last_error = ERROR_BAD_LENGTH;
    return 0;
  }
  Region region;
  if (!query_region(reinterpret_cast<uintptr_t>(address), region)) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  *info = MemoryBasicInformation{reinterpret_cast<void *>(region.base),
                                 reinterpret_cast<void *>(region.allocation_base),
                                 PAGE_EXECUTE_WRITECOPY,
                                 region.size,
                                 MEM_COMMIT,
                                 page_flags(region.protection),
                                 MEM_IMAGE};
  return sizeof *info;
}

BOOL STDCALL_STAND_IN k32_VirtualProtect(void *address, uint32_t size, DWORD protect, DWORD *old) {
  if (!old) {
    t_last_error = ERROR_NOACCESS;
    return kFalse;
  }
  const int protection = prot_flags(protect);
  if (protection < 0) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return kFalse;
  }
  int previous = 0;
  if (!protect_region(reinterpret_cast<uintptr_t>(address), size, protection, previous)) {
    t_last_error = ERROR_INVALID_ADDRESS;
    return kFalse;
  }
  *old = page_flags(previous);
  return kTrue;
}

void STDCALL_STAND_IN k32_Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE)
    for (;;) pause();
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// --- msvcrt: the generator ------------------------------------------------------------

// msvcrt keeps the state per thread; a new thread starts as srand(1) left it.
thread_local uint32_t t_rand_state = 1;

int CDECL_STAND_IN crt_rand() {
  t_rand_state = t_rand_state * 214013u + 2531011u;
  return static_cast<int>((t_rand_state >> 16) & 0x7FFFu);
}

void CDECL_STAND_IN crt_srand(unsigned seed) { t_rand_state = seed; }

// --- msvcrt: directories -------------------------------------------------------------------

// msvcrt ends the process on a size of 0 or less with a buffer (its invalid
// parameter handler); with no buffer it allocates at least `size` bytes.
// The names are Linux paths, not drive letters and backslashes.
char *CDECL_STAND_IN crt__getcwd(char *buffer, int size) {
  if (buffer) {
    if (size <= 0) fatal("msvcrt _getcwd: invalid parameter (size of 0 or less), the process ends");
    return getcwd(buffer, static_cast<size_t>(size));
  }
  char *name = getcwd(nullptr, 0);
  if (!name) return nullptr;
  const size_t need = std::strlen(name) + 1;
  if (size > 0 && static_cast<size_t>(size) > need) {
    char *bigger = static_cast<char *>(std::realloc(name, static_cast<size_t>(size)));
    if (!bigger) {
      std::free(name);
      return nullptr;
    }
    name = bigger;
  }
  return name;
}

int CDECL_STAND_IN crt__mkdir(const char *path) { return mkdir(path, 0777) == 0 ? 0 : -1; }
int CDECL_STAND_IN crt__chdir(const char *path) { return chdir(path) == 0 ? 0 : -1; }
int CDECL_STAND_IN crt__rmdir(const char *path) { return rmdir(path) == 0 ? 0 : -1; }

// --- msvcrt: streams ------------------------------------------------------------------------

// msvcrt's FILE, 32 bytes; _iob holds stdin, stdout and stderr.
struct MsvcrtFile {
  char *ptr;
  int32_t cnt;
  char *base;
  int32_t flag;
  int32_t file;
  int32_t charbuf;
  int32_t bufsiz;
  char *tmpfname;
};
static_assert(sizeof(MsvcrtFile) == 32);
constexpr int32_t kIoRead = 0x1, kIoWrite = 0x2;

MsvcrtFile g_iob[3] = {
    {nullptr, 0, nullptr, kIoRead, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, kIoWrite, 1, 0, 0, nullptr},
    {nullptr, 0, nullptr, kIoWrite, 2, 0, 0, nullptr},
};

// Writes to _iob[1] and _iob[2] go unbuffered to the Linux stdout and
// stderr; stdin, and any other FILE (nothing else can open one), refuse.
int output_fd(const MsvcrtFile *stream) {
  if (stream == &g_iob[1]) return STDOUT_FILENO;
  if (stream == &g_iob[2]) return STDERR_FILENO;
  return -1;
}

size_t CDECL_STAND_IN crt_fwrite(const void *data, size_t size, size_t count, MsvcrtFile *stream) {
  const int fd = output_fd(stream);
  size_t total = 0;
  if (fd < 0 || size == 0 || __builtin_mul_overflow(size, count, &total)) return 0;
  const char *p = static_cast<const char *>(data);
  size_t done = 0;
  while (done < total) {
    const ssize_t n = write(fd, p + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done / size;
}

// On i386 a va_list is a pointer to the arguments on the stack for mingw and
// glibc alike.  The conversions are glibc's: msvcrt's own (%I64d, the form
// of %p) are not modelled.
int CDECL_STAND_IN crt_vfprintf(MsvcrtFile *stream, const char *format, va_list args) {
  const int fd = output_fd(stream);
  return fd < 0 ? -1 : vdprintf(fd, format, args);
}

int CDECL_STAND_IN crt_fprintf(MsvcrtFile *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int fd = output_fd(stream);
  const int n = fd < 0 ? -1 : vdprintf(fd, format, args);
  va_end(args);
  return n;
}

// --- msvcrt: start-up and locks --------------------------------------------------------------

using Initializer = void (*)();

// Runs the non-null pointers of [begin, end), the DLL's C and C++ initialisers.
void CDECL_STAND_IN crt__initterm(Initializer *begin, Initializer *end) {
  for (Initializer *p = begin; p < end; ++p)
    if (*p) (*p)();
}

// msvcrt's numbered internal locks (its _TOTAL_LOCKS is 48 or fewer).
constexpr int kCrtLocks = 48;
pthread_mutex_t g_crt_locks[kCrtLocks];
std::once_flag g_crt_locks_once;

pthread_mutex_t &crt_lock(int number) {
  if (number < 0 || number >= kCrtLocks) fatal("msvcrt _lock/_unlock: lock number out of range");
  std::call_once(g_crt_locks_once, [] {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    for (pthread_mutex_t &m : g_crt_locks) pthread_mutex_init(&m, &attr);
    pthread_mutexattr_destroy(&attr);
  });
  return g_crt_locks[number];
}

void CDECL_STAND_IN crt__lock(int number) { pthread_mutex_lock(&crt_lock(number)); }
void CDECL_STAND_IN crt__unlock(int number) { pthread_mutex_unlock(&crt_lock(number)); }

// msvcrt writes "runtime error R60nn" and leaves with status 255.
void CDECL_STAND_IN crt__amsg_exit(int code) {
  char line[96];
  const int n =
      std::snprintf(line, sizeof line, "pehost: msvcrt _amsg_exit: runtime error R60%02d\n", code);
  (void)!write(STDERR_FILENO, line, static_cast<size_t>(n));
  _exit(255);
}

void CDECL_STAND_IN crt_abort() { fatal("msvcrt abort() called"); }

// --- msvcrt: memory and strings, glibc's own ---------------------------------------------------

void *CDECL_STAND_IN crt_malloc(size_t n) { return std::malloc(n); }
void *CDECL_STAND_IN crt_calloc(size_t count, size_t n) { return std::calloc(count, n); }
void *CDECL_STAND_IN crt_realloc(void *p, size_t n) { return std::realloc(p, n); }
void CDECL_STAND_IN crt_free(void *p) { std::free(p); }
size_t CDECL_STAND_IN crt_strlen(const char *s) { return std::strlen(s); }
int CDECL_STAND_IN crt_strcmp(const char *a, const char *b) { return std::strcmp(a, b); }
int CDECL_STAND_IN crt_strncmp(const char *a, const char *b, size_t n) {
  return std::strncmp(a, b, n);
}
char *CDECL_STAND_IN crt_strcpy(char *to, const char *from) { return std::strcpy(to, from); }
void *CDECL_STAND_IN crt_memcpy(void *to, const void *from, size_t n) {
  return std::memcpy(to, from, n);
}
void *CDECL_STAND_IN crt_memmove(void *to, const void *from, size_t n) {
  return std::memmove(to, from, n);
}
void *CDECL_STAND_IN crt_memset(void *to, int c, size_t n) { return std::memset(to, c, n); }
int CDECL_STAND_IN crt_memcmp(const void *a, const void *b, size_t n) {
  return std::memcmp(a, b, n);
}

// --- The table ---------------------------------------------------------------------------------

struct StandIn {
  const char *dll;
  const char *name;
  void *address;
};

template <typename F>
void *address_of(F *f) {
  return reinterpret_cast<void *>(f);
}

constexpr const char *kKernel32 = "KERNEL32.dll";
constexpr const char *kMsvcrt = "msvcrt.dll";

const StandIn kStandIns[] = {
    {kKernel32, "DeleteCriticalSection", address_of(k32_DeleteCriticalSection)},
    {kKernel32, "EnterCriticalSection", address_of(k32_EnterCriticalSection)},
    {kKernel32, "FreeLibrary", address_of(k32_FreeLibrary)},
    {kKernel32, "GetLastError", address_of(k32_GetLastError)},
    {kKernel32, "GetModuleHandleA", address_of(k32_GetModuleHandleA)},
    {kKernel32, "GetProcAddress", address_of(k32_GetProcAddress)},
    {kKernel32, "InitializeCriticalSection", address_of(k32_InitializeCriticalSection)},
    {kKernel32, "LeaveCriticalSection", address_of(k32_LeaveCriticalSection)},
    {kKernel32, "LoadLibraryA", address_of(k32_LoadLibraryA)},
    {kKernel32, "SetLastError", address_of(k32_SetLastError)},
    {kKernel32, "Sleep", address_of(k32_Sleep)},
    {kKernel32, "TlsAlloc", address_of(k32_TlsAlloc)},
    {kKernel32, "TlsFree", address_of(k32_TlsFree)},
    {kKernel32, "TlsGetValue", address_of(k32_TlsGetValue)},
    {kKernel32, "TlsSetValue", address_of(k32_TlsSetValue)},
    {kKernel32, "VirtualProtect", address_of(k32_VirtualProtect)},
    {kKernel32, "VirtualQuery", address_of(k32_VirtualQuery)},
    {kMsvcrt, "_amsg_exit", address_of(crt__amsg_exit)},
    {kMsvcrt, "_chdir", address_of(crt__chdir)},
    {kMsvcrt, "_getcwd", address_of(crt__getcwd)},
    {kMsvcrt, "_initterm", address_of(crt__initterm)},
    {kMsvcrt, "_iob", g_iob},  // data: the IAT slot holds the array's address
    {kMsvcrt, "_lock", address_of(crt__lock)},
    {kMsvcrt, "_mkdir", address_of(crt__mkdir)},
    {kMsvcrt, "_rmdir", address_of(crt__rmdir)},
    {kMsvcrt, "_unlock", address_of(crt__unlock)},
    {kMsvcrt, "abort", address_of(crt_abort)},
    {kMsvcrt, "calloc", address_of(crt_calloc)},
    {kMsvcrt, "fprintf", address_of(crt_fprintf)},
    {kMsvcrt, "free", address_of(crt_free)},
    {kMsvcrt, "fwrite", address_of(crt_fwrite)},
    {kMsvcrt, "malloc", address_of(crt_malloc)},
    {kMsvcrt, "memcmp", address_of(crt_memcmp)},
    {kMsvcrt, "memcpy", address_of(crt_memcpy)},
    {kMsvcrt, "memmove", address_of(crt_memmove)},
    {kMsvcrt, "memset", address_of(crt_memset)},
    {kMsvcrt, "rand", address_of(crt_rand)},
    {kMsvcrt, "realloc", address_of(crt_realloc)},
    {kMsvcrt, "srand", address_of(crt_srand)},
    {kMsvcrt, "strcmp", address_of(crt_strcmp)},
    {kMsvcrt, "strcpy", address_of(crt_strcpy)},
    {kMsvcrt, "strlen", address_of(crt_strlen)},
    {kMsvcrt, "strncmp", address_of(crt_strncmp)},
    {kMsvcrt, "vfprintf", address_of(crt_vfprintf)},
};

}  // namespace

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void *find_stand_in(std::string_view dll, std::string_view name) {
  for (const StandIn &s : kStandIns)
    if (name == s.name && same_name_ignoring_case(dll, s.dll)) return s.address;
  return nullptr;
}

}  // namespace pehost::detail

namespace pehost {

void *stand_in(std::string_view dll, std::string_view name) {
  return detail::find_stand_in(dll, name);
}

void seed_rand(uint32_t seed) { detail::crt_srand(seed); }
int draw_rand() { return detail::crt_rand(); }

}  // namespace pehost
