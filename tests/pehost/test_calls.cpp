// Checked calls: six parameters and the result pass through unchanged, and a
// routine that moves the stack pointer ends the process with a line naming
// it and the bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pehost.h"
#include "rutinas.h"

namespace {

std::vector<uintptr_t> g_seen;

extern "C" __attribute__((cdecl, noinline)) int32_t records_its_parameters(void *a, uint32_t b,
                                                                            void *c, void *d,
                                                                            void *e, const void *f) {
  g_seen = {reinterpret_cast<uintptr_t>(a), b, reinterpret_cast<uintptr_t>(c),
            reinterpret_cast<uintptr_t>(d), reinterpret_cast<uintptr_t>(e),
            reinterpret_cast<uintptr_t>(f)};
  return 0x5A5A1234;
}

// What RM_CALL changed to stdcall would build: ret $0x18.
extern "C" __attribute__((stdcall, noinline)) int32_t removes_its_parameters(void *, uint32_t,
                                                                             void *, void *,
                                                                             void *, const void *) {
  return 0;
}

// Returns with the stack pointer 8 bytes below where the call left it.
extern "C" int32_t leaves_the_stack_lower();
asm(R"(
  .pushsection .text
  .type leaves_the_stack_lower, @function
leaves_the_stack_lower:
  popl %ecx
  subl $8, %esp
  pushl %ecx
  xorl %eax, %eax
  ret
  .size leaves_the_stack_lower, .-leaves_the_stack_lower
  .popsection
)");

using Six = int32_t(__attribute__((cdecl)) *)(void *, uint32_t, void *, void *, void *,
                                              const void *);

Six checked(void *routine, const char *name) {
  std::string error;
  void *stub = pehost::checked_routine(routine, name, &error);
  EXPECT_NE(stub, nullptr) << error;
  return reinterpret_cast<Six>(stub);
}

int32_t call_six(Six f) {
  return f(reinterpret_cast<void *>(0x11111111), 0xFFFF2222u, reinterpret_cast<void *>(0x33333333),
           reinterpret_cast<void *>(0x44444444), reinterpret_cast<void *>(0x55555555),
           reinterpret_cast<const void *>(0x66666666));
}

TEST(CheckedCalls, PassTheSixParametersAndTheResult) {
  const Six f = checked(reinterpret_cast<void *>(&records_its_parameters), "records");
  ASSERT_NE(f, nullptr);
  for (int round = 0; round < 2; ++round) {
    g_seen.clear();
    EXPECT_EQ(call_six(f), 0x5A5A1234);
    EXPECT_EQ(g_seen, (std::vector<uintptr_t>{0x11111111, 0xFFFF2222, 0x33333333, 0x44444444,
                                              0x55555555, 0x66666666}));
  }
}

struct Moved {
  const char *name;
  void *routine;
  const char *line;  // what the process ends with
};

void PrintTo(const Moved &m, std::ostream *os) { *os << m.name; }

class StackMoved : public ::testing::TestWithParam<Moved> {};

TEST_P(StackMoved, EndsTheProcessNamingTheRoutineAndTheBytes) {
  const Moved &m = GetParam();
  const Six f = checked(m.routine, m.name);
  ASSERT_NE(f, nullptr);
  EXPECT_EXIT(
      {
        call_six(f);
        std::fprintf(stderr, "the call came back\n");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(pehost::kStackMovedExit), m.line);
}

INSTANTIATE_TEST_SUITE_P(
    Routines, StackMoved,
    ::testing::Values(
        Moved{"Stdcall", reinterpret_cast<void *>(&removes_its_parameters),
              "^Stdcall: the stack pointer came back 24 bytes higher than the call left it: the "
              "routine removed its six parameters itself, as a stdcall routine does \\(ret "
              "\\$0x18\\); the routines must be cdecl"},
        Moved{"Lower", reinterpret_cast<void *>(&leaves_the_stack_lower),
              "^Lower: the stack pointer came back 8 bytes lower than the call left it\n"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
