// A fault inside the DLL ends the process with a line naming the offset in
// the image.  Each case runs in a child process that loads the DLL itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "pehost.h"
#include "support.h"

namespace {

using pehost::Image;

std::string hex(uintptr_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(v));
  return text;
}

std::string escaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (std::strchr(".+()[]{}^$*?|\\", c)) out += '\\';
    out += c;
  }
  return out;
}

uintptr_t rva_of(const Image &image, const char *name) {
  return reinterpret_cast<uintptr_t>(image.exported(name)) - image.base();
}

// Overwrites the start of an exported routine with `code` through the
// VirtualProtect stand-in, and calls it.
void run_code_at(Image &image, const char *routine, const std::vector<uint8_t> &code) {
  using VirtualProtect =
      int32_t(__attribute__((stdcall)) *)(void *, uint32_t, uint32_t, uint32_t *);
  const auto protect =
      reinterpret_cast<VirtualProtect>(pehost::stand_in("KERNEL32.dll", "VirtualProtect"));
  auto *at = static_cast<uint8_t *>(image.exported(routine));
  uint32_t old = 0;
  if (!protect || !at ||
      !protect(at, static_cast<uint32_t>(code.size()), 0x40 /* PAGE_EXECUTE_READWRITE */, &old))
    return;
  std::memcpy(at, code.data(), code.size());
  reinterpret_cast<void (*)()>(at)();
}

struct Fault {
  const char *name;
  int signal;
  std::function<void(Image &)> provoke;
  // Where the line must say it happened, from the image (the parent's own
  // load: the offsets are the same in the child).
  std::function<std::string(const Image &)> where;
};

const std::string kAnyOffset = "0x[0-9a-f]+";

const Fault kFaults[] = {
    {"ExecutingReadOnlyData", SIGSEGV,
     [](Image &image) { reinterpret_cast<void (*)()>(image.exported("RM_EntryPoints"))(); },
     [](const Image &image) {
       const std::string at = escaped(image.name() + "+0x" + hex(rva_of(image, "RM_EntryPoints")));
       return at + " \\(fault address 0x[0-9a-f]{8}, " + at + "\\)";
     }},
    {"ReadingThroughABadServicesPointer", SIGSEGV,
     [](Image &image) {
       // The routine's first read is the version, two bytes into the table.
       reinterpret_cast<Routine>(image.exported("RMDLLrand"))(
           nullptr, 0, nullptr, nullptr, nullptr, reinterpret_cast<const HostServices *>(0x10));
     },
     [](const Image &image) {
       return escaped(image.name() + "+") + kAnyOffset + " \\(fault address 0x00000012\\)";
     }},
    {"OnAnAttachedThread", SIGSEGV,
     [](Image &image) {
       std::thread([&image] {
         pehost::ThreadAttachment attachment(image);
         reinterpret_cast<Routine>(image.exported("RMDLLrand"))(
             nullptr, 0, nullptr, nullptr, nullptr, reinterpret_cast<const HostServices *>(0x10));
       }).join();
     },
     [](const Image &image) {
       return escaped(image.name() + "+") + kAnyOffset + " \\(fault address 0x00000012\\)";
     }},
    {"IllegalInstruction", SIGILL,
     [](Image &image) {
       run_code_at(image, "RMDLLdia_sem", {0x0F, 0x0B});
     },  // ud2
     [](const Image &image) {
       return escaped(image.name() + "+0x" + hex(rva_of(image, "RMDLLdia_sem"))) + " ";
     }},
    {"DivisionByZero", SIGFPE,
     [](Image &image) {
       run_code_at(image, "RMDLLdif_dias", {0x31, 0xC9, 0xF7, 0xF1});
     },  // xor ecx,ecx; div ecx
     [](const Image &image) {
       return escaped(image.name() + "+0x" + hex(rva_of(image, "RMDLLdif_dias") + 2)) + " ";
     }},
};

void PrintTo(const Fault &f, std::ostream *os) { *os << f.name; }

class Faults : public ::testing::TestWithParam<Fault> {};

TEST_P(Faults, EndTheProcessWithTheirPlaceInTheImage) {
  const Fault &fault = GetParam();
  std::string expected;
  {
    auto loaded = pehost::load(pehost_test::dll_path());
    ASSERT_TRUE(loaded.image) << loaded.error;
    expected = "^" + escaped(loaded.image->name() + ": ") + "SIG" + sigabbrev_np(fault.signal) +
               " at " + fault.where(*loaded.image);
  }
  const std::string path = pehost_test::dll_path();
  EXPECT_EXIT(
      {
        auto loaded = pehost::load(path);
        if (loaded.image) fault.provoke(*loaded.image);
        std::fprintf(stderr, "no fault: %s\n", loaded.error.c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(pehost::kFaultExitBase + fault.signal), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Faults, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
