// pehost: runs a 32-bit Windows DLL (PE32, i386) inside a 32-bit Linux
// process, so that hostcall and the tests can call its routines under qemu-i386.
//
// load() maps the file, applies its base relocations, binds every import to a
// stand-in for KERNEL32 or msvcrt (the model of msvcrt the tests hold the DLL
// to), gives the calling thread a Windows thread block reached through %fs,
// and runs the TLS callbacks and the entry point as Windows would (as Windows
// Vista and later do for a DLL loaded at run time, or as Windows XP does:
// LoadOptions::xp_loader).  Every other thread that calls into the DLL
// attaches itself first (thread_attach or ThreadAttachment) and detaches
// before it ends.
//
// Errors are one line, returned; nothing throws into the caller.  A fault
// inside the DLL ends the process with a line naming the image offset.
//
// What callers must keep to:
// - Anything the DLL calls back (a host's HostServices operations) is entered
//   with a stack aligned to 4 bytes only: on i386 give it
//   __attribute__((force_align_arg_pointer)), as the stand-ins have.
// - A std::thread calls thread_attach (or holds a ThreadAttachment) before
//   its first call into the DLL and thread_detach before it ends; a new
//   thread inherits its parent's %fs, so forgetting it reads the parent's
//   block.
// - unload() once every other thread has detached.
// - Under qemu-i386 the LDT must exist before the first thread starts; this
//   library writes it from a constructor that runs before main().
#ifndef PEHOST_PEHOST_H
#define PEHOST_PEHOST_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pehost {

// The notifications of a DLL's entry point, numbered as Windows numbers them.
enum Reason : uint32_t {
  kProcessDetach = 0,
  kProcessAttach = 1,
  kThreadAttach = 2,
  kThreadDetach = 3,
};
const char *reason_name(uint32_t reason);

// One call of the entry point, as the loader made it.
struct Notification {
  uint32_t reason = 0;
  int32_t returned = 0;        // the entry point's BOOL
  pid_t thread = 0;            // the Linux thread it ran on
  unsigned tls_callbacks = 0;  // TLS callbacks run, with the same reason, just before it
  bool operator==(const Notification &) const = default;
};

struct Section {
  std::string name;
  uint32_t rva = 0;
  uint32_t size = 0;             // bytes in memory, before rounding to pages
  uint32_t characteristics = 0;  // IMAGE_SCN_* flags
  int protection = 0;            // PROT_* given to its pages
};

struct LoadOptions {
  // Called once the headers are checked and before anything is mapped, with
  // the image's preferred base and size.  A test that maps a page there makes
  // the loader take the relocated path.
  std::function<void(uint32_t preferred_base, uint32_t size_of_image)> before_map;
  // Windows XP's and Server 2003's loader, for a DLL loaded at run time: it
  // reads no TLS directory, so no TLS callback runs for any reason, the
  // image's TLS index word keeps the file's value and no thread gets a copy
  // of the template.
  bool xp_loader = false;
};

struct Loaded;

class Image {
 public:
  struct Impl;
  explicit Image(std::unique_ptr<Impl> impl);
  ~Image();  // unload()
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;

  const std::string &name() const;  // the file's name, without its directory
  uintptr_t base() const;
  uint32_t size() const;  // SizeOfImage
  uint32_t preferred_base() const;
  bool relocated() const { return base() != preferred_base(); }
  bool contains(const void *address, std::size_t bytes = 1) const;
  const std::vector<Section> &sections() const;

  // The address exported under `name`, or null with the reason in *error
  // (a name not exported, a forwarder, a bad export table).
  void *exported(std::string_view name, std::string *error = nullptr) const;

  // Gives the calling thread its thread block (if it has none) and the
  // image's TLS, and runs the TLS callbacks and the entry point with
  // DLL_THREAD_ATTACH, unless the thread existed before the load (see
  // thread_started): no Windows tells a DLL of those.  Empty on success, also
  // when the thread is already attached (the loading thread is).  The block
  // is freed by thread_detach once the thread is attached to no loaded image,
  // or when the thread ends.
  std::string thread_attach();
  // DLL_THREAD_DETACH for the calling thread, if attached.
  void thread_detach();
  bool attached() const;  // the calling thread

  // DLL_PROCESS_DETACH on the calling thread, then unmaps.  Idempotent;
  // notifications() stays readable afterwards.
  void unload();
  bool loaded() const;

  std::vector<Notification> notifications() const;

 private:
  friend Loaded load(const std::string &path, const LoadOptions &options);
  std::unique_ptr<Impl> impl_;
};

struct Loaded {
  std::unique_ptr<Image> image;  // null when it did not load
  std::string error;             // one line: why not
};

// Maps and starts the DLL at `path` on the calling thread (DLL_PROCESS_ATTACH).
Loaded load(const std::string &path, const LoadOptions &options = {});

// Attaches the calling thread for its lifetime; for the body of a std::thread.
class ThreadAttachment {
 public:
  explicit ThreadAttachment(Image &image);
  ~ThreadAttachment();
  ThreadAttachment(const ThreadAttachment &) = delete;
  ThreadAttachment &operator=(const ThreadAttachment &) = delete;
  bool ok() const { return error_.empty(); }
  const std::string &error() const { return error_; }

 private:
  Image &image_;
  bool owns_ = false;  // false when the thread was attached already
  std::string error_;
};

// Offsets in the thread block (the Windows TEB) that the loader fills.
namespace teb {
inline constexpr uint32_t kExceptionList = 0x00;  // 0xFFFFFFFF: no handler
inline constexpr uint32_t kStackBase = 0x04;      // the high end of the stack
inline constexpr uint32_t kStackLimit = 0x08;     // its low end
inline constexpr uint32_t kSelf = 0x18;
inline constexpr uint32_t kProcessId = 0x20;
inline constexpr uint32_t kThreadId = 0x24;
inline constexpr uint32_t kTlsPointer = 0x2C;  // per-image copies of the TLS template
inline constexpr uint32_t kPeb = 0x30;         // a zeroed process block
inline constexpr uint32_t kTlsSlots = 0xE10;   // TlsGetValue's 64 slots
inline constexpr uint32_t kSize = 0x1000;
}  // namespace teb

// Makes the calling thread one that exists now, as Windows knows a thread
// from its start: an image loaded afterwards sends it no DLL_THREAD_ATTACH.
// A thread that never called it exists, for this purpose, from its first
// thread_attach (or load) on.
void thread_started();

// The calling thread's block (what %fs addresses), or null when it has none.
void *thread_block();

// The stand-in bound to `dll`!`name` (dll matched case-insensitively), or null.
void *stand_in(std::string_view dll, std::string_view name);

// msvcrt's generator as the stand-ins model it, for the calling thread: the
// same state the DLL's rand() and srand() use.  A fresh thread starts at 1.
void seed_rand(uint32_t seed);
int draw_rand();

// A fault ends the process with this plus the signal number.
inline constexpr int kFaultExitBase = 128;

// A checked call into a routine of a loaded image: a cdecl function of six
// 4-byte parameters that calls `routine` with them and hands back its
// result.  A routine that does not leave the stack pointer where the call
// put it (a stdcall one removes its 24 bytes of parameters itself) ends the
// process with a line naming `name` and the bytes, and kStackMovedExit.  The
// check is assembly of the test host's own, not the interface header's
// RM_CALL, so it holds whatever calling convention the header names.  Null
// with *error when no page of code can be had; the stub lives as long as the
// process.
void *checked_routine(void *routine, std::string name, std::string *error = nullptr);
inline constexpr int kStackMovedExit = 125;

}  // namespace pehost

#endif
