// The stand-ins as the model of msvcrt and KERNEL32 the DLL is held to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pehost.h"
#include "support.h"

namespace {

using pehost_test::dll_path;

std::string current_directory() {
  char name[PATH_MAX];
  return getcwd(name, sizeof name) ? name : "";
}

// Puts the working directory back, whatever the test did to it.
struct KeepDirectory {
  std::string saved = current_directory();
  ~KeepDirectory() { (void)!chdir(saved.c_str()); }
};

std::vector<int> three_draws() {
  return {pehost::draw_rand(), pehost::draw_rand(), pehost::draw_rand()};
}

TEST(RandModel, AFreshThreadDrawsTheSequenceOfSeedOne) {
  std::vector<int> drawn;
  std::thread([&drawn] { drawn = three_draws(); }).join();
  EXPECT_EQ(drawn, (std::vector<int>{41, 18467, 6334}));
}

// The DLL's rand() is the model: one state per thread, moved by either.
TEST(RandModel, RMDLLrandDrawsFromTheCallingThreadsGenerator) {
  auto loaded = pehost::load(dll_path());
  ASSERT_TRUE(loaded.image) << loaded.error;
  const auto rand_routine = reinterpret_cast<Routine>(loaded.image->exported("RMDLLrand"));
  ASSERT_NE(rand_routine, nullptr);
  std::thread([&] {
    pehost::ThreadAttachment attachment(*loaded.image);
    ASSERT_TRUE(attachment.ok()) << attachment.error();
    const int first = pehost_test::call_rand(rand_routine);
    const int second = pehost::draw_rand();
    const int third = pehost_test::call_rand(rand_routine);
    EXPECT_EQ((std::vector<int>{first, second, third}), (std::vector<int>{41, 18467, 6334}));
    for (uint32_t seed : {0u, 1u, 7u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
      pehost::seed_rand(seed);
      const std::vector<int> model = three_draws();
      pehost::seed_rand(seed);
      std::vector<int> dll;
      for (int i = 0; i < 3; ++i) dll.push_back(pehost_test::call_rand(rand_routine));
      EXPECT_EQ(dll, model) << "seed " << seed;
    }
  }).join();
}

// What msvcrt returns: the buffer or NULL; 0 or -1.
TEST(DirectoryStandIns, ReturnWhatMsvcrtReturns) {
  using PathCall = int (*)(const char *);
  using Getcwd = char *(*)(char *, int);
  const auto mkdir_ = reinterpret_cast<PathCall>(pehost::stand_in("MSVCRT.DLL", "_mkdir"));
  const auto chdir_ = reinterpret_cast<PathCall>(pehost::stand_in("msvcrt.dll", "_chdir"));
  const auto rmdir_ = reinterpret_cast<PathCall>(pehost::stand_in("msvcrt.dll", "_rmdir"));
  const auto getcwd_ = reinterpret_cast<Getcwd>(pehost::stand_in("msvcrt.dll", "_getcwd"));
  const auto free_ = reinterpret_cast<void (*)(void *)>(pehost::stand_in("msvcrt.dll", "free"));
  ASSERT_TRUE(mkdir_ && chdir_ && rmdir_ && getcwd_ && free_);

  KeepDirectory keep;
  pehost_test::TempDir tmp;
  const std::string top = std::filesystem::canonical(tmp.path()).string();
  const std::string sub = top + "/sub", none = top + "/none";
  const struct {
    PathCall call;
    const char *what;
    std::string path;
    int returns;
  } steps[] = {
      {mkdir_, "_mkdir", sub, 0}, {mkdir_, "_mkdir", sub, -1},  {mkdir_, "_mkdir", none + "/a", -1},
      {chdir_, "_chdir", sub, 0}, {chdir_, "_chdir", none, -1}, {rmdir_, "_rmdir", none, -1},
      {chdir_, "_chdir", top, 0}, {rmdir_, "_rmdir", sub, 0},   {rmdir_, "_rmdir", sub, -1},
  };
  for (const auto &step : steps)
    EXPECT_EQ(step.call(step.path.c_str()), step.returns) << step.what << " " << step.path;
  EXPECT_EQ(current_directory(), top);

  char name[PATH_MAX];
  EXPECT_EQ(getcwd_(name, sizeof name), name);
  EXPECT_EQ(std::string(name), top);
  EXPECT_EQ(getcwd_(name, 2), nullptr) << "no room for the name";
  char *allocated = getcwd_(nullptr, 0);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::string(allocated), top);
  free_(allocated);
}

// The directory routines end to end: the DLL's calls reach Linux.
TEST(DirectoryStandIns, TheDllsRoutinesReachTheLinuxDirectories) {
  auto loaded = pehost::load(dll_path());
  ASSERT_TRUE(loaded.image) << loaded.error;
  auto routine = [&](const char *name) {
    return reinterpret_cast<Routine>(loaded.image->exported(name));
  };
  KeepDirectory keep;
  pehost_test::TempDir tmp;
  const std::string top = std::filesystem::canonical(tmp.path()).string(), sub = top + "/sub";

  auto with_path = [&](const char *name, const std::string &path) {
    refhost::Host host;
    host.add_text(path);
    return host.call(routine(name));
  };
  EXPECT_EQ(with_path("RMDLL_mkdir", sub), 0);
  EXPECT_TRUE(std::filesystem::is_directory(sub));
  EXPECT_EQ(with_path("RMDLL_chdir", sub), 0);
  EXPECT_EQ(current_directory(), sub);

  refhost::Host host;
  host.add_text("", 256);
  host.add_integer(256);
  EXPECT_EQ(host.call(routine("RMDLL_getcwd")), 0);
  EXPECT_EQ(host.text(0), sub);

  EXPECT_EQ(with_path("RMDLL_chdir", top), 0);
  EXPECT_EQ(with_path("RMDLL_rmdir", sub), 0);
  EXPECT_FALSE(std::filesystem::exists(sub));
}

// GetLastError and the TLS slots belong to each thread.
TEST(ThreadStandIns, LastErrorAndTlsSlotsArePerThread) {
  using GetLastError = uint32_t(__attribute__((stdcall)) *)();
  using SetLastError = void(__attribute__((stdcall)) *)(uint32_t);
  using TlsAlloc = uint32_t(__attribute__((stdcall)) *)();
  using TlsFree = int32_t(__attribute__((stdcall)) *)(uint32_t);
  using TlsGetValue = void *(__attribute__((stdcall)) *)(uint32_t);
  using TlsSetValue = int32_t(__attribute__((stdcall)) *)(uint32_t, void *);
  const auto get_error =
      reinterpret_cast<GetLastError>(pehost::stand_in("KERNEL32.dll", "GetLastError"));
  const auto set_error =
      reinterpret_cast<SetLastError>(pehost::stand_in("KERNEL32.dll", "SetLastError"));
  const auto alloc = reinterpret_cast<TlsAlloc>(pehost::stand_in("KERNEL32.dll", "TlsAlloc"));
  const auto release = reinterpret_cast<TlsFree>(pehost::stand_in("KERNEL32.dll", "TlsFree"));
  const auto get = reinterpret_cast<TlsGetValue>(pehost::stand_in("KERNEL32.dll", "TlsGetValue"));
  const auto set = reinterpret_cast<TlsSetValue>(pehost::stand_in("KERNEL32.dll", "TlsSetValue"));
  ASSERT_TRUE(get_error && set_error && alloc && release && get && set);

  auto loaded = pehost::load(dll_path());  // gives this thread its block
  ASSERT_TRUE(loaded.image) << loaded.error;
  const uint32_t index = alloc();
  ASSERT_LT(index, 64u);
  int mine = 0, theirs = 0;
  ASSERT_EQ(set(index, &mine), 1);
  set_error(5);

  void *seen_fresh = &theirs, *seen_after = nullptr;
  uint32_t error_fresh = 1, error_after_get = 1;
  std::thread([&] {
    pehost::ThreadAttachment attachment(*loaded.image);
    ASSERT_TRUE(attachment.ok()) << attachment.error();
    error_fresh = get_error();
    set_error(7);
    seen_fresh = get(index);
    error_after_get = get_error();  // a successful TlsGetValue clears it
    set(index, &theirs);
    seen_after = get(index);
  }).join();
  EXPECT_EQ(error_fresh, 0u);
  EXPECT_EQ(error_after_get, 0u);
  EXPECT_EQ(seen_fresh, nullptr);
  EXPECT_EQ(seen_after, &theirs);
  EXPECT_EQ(get_error(), 5u);
  EXPECT_EQ(get(index), &mine);
  EXPECT_EQ(release(index), 1);
  EXPECT_EQ(release(index), 0) << "freed twice";
  EXPECT_EQ(get(64), nullptr);
  EXPECT_EQ(get_error(), 87u);
}

}  // namespace
