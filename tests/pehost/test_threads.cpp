// Threads that call into the DLL: each its own block through %fs, and the
// entry point told of each with DLL_THREAD_ATTACH and DLL_THREAD_DETACH, but
// for threads that existed before the load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <latch>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "pehost.h"
#include "support.h"

namespace {

using pehost::Notification;
namespace teb = pehost::teb;

uint32_t fs_self() {
  uint32_t self;
  asm volatile("movl %%fs:0x18, %0" : "=r"(self));
  return self;
}

uint32_t teb_word(const void *block, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t *>(block) + offset, 4);
  return v;
}

struct Seen {
  pid_t thread = 0;
  std::string error;
  void *block = nullptr;
  uint32_t through_fs = 0;  // %fs:0x18, the block as the DLL's code finds it
  uint32_t exception_list = 0, stack_base = 0, stack_limit = 0, peb = 0, tls_pointer = 0;
  uintptr_t a_local = 0;
  std::vector<int32_t> rand_values;
  void *block_after_detach = reinterpret_cast<void *>(1);
};

TEST(Threads, EachHasItsOwnBlockAndTheEntryPointHearsOfIt) {
  auto loaded = pehost::load(pehost_test::dll_path());
  ASSERT_TRUE(loaded.image) << loaded.error;
  pehost::Image &image = *loaded.image;
  const auto rand_routine = reinterpret_cast<Routine>(image.exported("RMDLLrand"));
  ASSERT_NE(rand_routine, nullptr);

  constexpr int kThreads = 4;
  std::latch all_attached(kThreads);  // every block is live while each is read
  std::vector<Seen> seen(kThreads);
  std::vector<std::thread> threads;
  for (Seen &s : seen)
    threads.emplace_back([&image, &all_attached, &s, rand_routine] {
      s.thread = gettid();
      s.error = image.thread_attach();
      all_attached.arrive_and_wait();
      if (s.error.empty()) {
        s.block = pehost::thread_block();
        s.through_fs = fs_self();
        s.exception_list = teb_word(s.block, teb::kExceptionList);
        s.stack_base = teb_word(s.block, teb::kStackBase);
        s.stack_limit = teb_word(s.block, teb::kStackLimit);
        s.peb = teb_word(s.block, teb::kPeb);
        s.tls_pointer = teb_word(s.block, teb::kTlsPointer);
        int local = 0;
        s.a_local = reinterpret_cast<uintptr_t>(&local);
        for (int i = 0; i < 3; ++i) s.rand_values.push_back(pehost_test::call_rand(rand_routine));
      }
      image.thread_detach();
      s.block_after_detach = pehost::thread_block();
    });
  for (std::thread &t : threads) t.join();

  std::set<void *> blocks;
  for (const Seen &s : seen) {
    SCOPED_TRACE("thread " + std::to_string(s.thread));
    ASSERT_EQ(s.error, "");
    blocks.insert(s.block);
    EXPECT_EQ(s.through_fs, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.block)));
    EXPECT_EQ(s.exception_list, 0xFFFFFFFFu);
    EXPECT_LT(s.stack_limit, s.a_local);
    EXPECT_LT(s.a_local, s.stack_base);
    EXPECT_NE(s.peb, 0u);
    EXPECT_NE(s.tls_pointer, 0u);
    // msvcrt's generator is per thread: each fresh thread starts at seed 1.
    EXPECT_EQ(s.rand_values, (std::vector<int32_t>{41, 18467, 6334}));
    EXPECT_EQ(s.block_after_detach, nullptr);
  }
  EXPECT_EQ(blocks.size(), static_cast<std::size_t>(kThreads));

  // The loading thread's attach first; then each thread's attach before its
  // detach, every one answered TRUE; the process detach last.
  image.unload();
  const unsigned callbacks =
      pehost_test::PeFile{pehost_test::read_bytes(pehost_test::dll_path())}.tls_callback_count();
  const std::vector<Notification> all = image.notifications();
  ASSERT_EQ(all.size(), 2u + 2u * kThreads);
  EXPECT_EQ(all.front(), (Notification{pehost::kProcessAttach, 1, gettid(), callbacks}));
  EXPECT_EQ(all.back(), (Notification{pehost::kProcessDetach, 1, gettid(), callbacks}));
  std::map<pid_t, std::vector<uint32_t>> per_thread;
  for (std::size_t i = 1; i + 1 < all.size(); ++i) {
    EXPECT_EQ(all[i].returned, 1) << pehost::reason_name(all[i].reason);
    EXPECT_EQ(all[i].tls_callbacks, callbacks);
    per_thread[all[i].thread].push_back(all[i].reason);
  }
  for (const Seen &s : seen)
    EXPECT_EQ(per_thread[s.thread],
              (std::vector<uint32_t>{pehost::kThreadAttach, pehost::kThreadDetach}))
        << "thread " << s.thread;
}

// The loading thread is attached already: a guard on it sends nothing.
TEST(Threads, AttachmentOnTheLoadingThreadSendsNothing) {
  auto loaded = pehost::load(pehost_test::dll_path());
  ASSERT_TRUE(loaded.image) << loaded.error;
  {
    pehost::ThreadAttachment attachment(*loaded.image);
    EXPECT_TRUE(attachment.ok()) << attachment.error();
  }
  EXPECT_EQ(loaded.image->notifications().size(), 1u);
  EXPECT_NE(pehost::thread_block(), nullptr);
  loaded.image->unload();
  EXPECT_EQ(pehost::thread_block(), nullptr) << "no loaded image keeps the block";
}

// How the two loaders treat a thread that existed before the load and one
// started after it.
struct Loader {
  const char *name;
  bool xp;
};

void PrintTo(const Loader &l, std::ostream *os) { *os << l.name; }

class Loaders : public ::testing::TestWithParam<Loader> {};

struct Early {
  pid_t thread = 0;
  std::string error;
  std::vector<int32_t> rand_values;
  void *tls_copy = reinterpret_cast<void *>(1);  // the image's slot in its TLS array
  bool any_tls_copy = true;                      // any slot of the array in use
};

// No Windows sends DLL_THREAD_ATTACH to a thread that existed before the
// load; Windows XP also runs no TLS callback and gives the image no TLS.
// Either way the routines work on both threads.
TEST_P(Loaders, AThreadFromBeforeTheLoadHearsNoAttachAndCallsRoutines) {
  const bool xp = GetParam().xp;
  const pehost_test::PeFile file{pehost_test::read_bytes(pehost_test::dll_path())};
  const uint32_t index_rva = file.tls_index_rva();

  pehost::Image *image = nullptr;
  Routine rand_routine = nullptr;
  std::latch started(1), loaded(1);
  Early early;
  std::thread before([&] {
    pehost::thread_started();
    early.thread = gettid();
    started.count_down();
    loaded.wait();
    if (!image) return;
    early.error = image->thread_attach();
    if (!early.error.empty()) return;
    for (int i = 0; i < 3; ++i) early.rand_values.push_back(pehost_test::call_rand(rand_routine));
    void *const *array =
        reinterpret_cast<void *const *>(teb_word(pehost::thread_block(), teb::kTlsPointer));
    uint32_t index = 0;
    std::memcpy(&index, reinterpret_cast<const void *>(image->base() + index_rva), 4);
    early.tls_copy = index < 64 ? array[index] : nullptr;
    early.any_tls_copy = std::any_of(array, array + 64, [](void *p) { return p != nullptr; });
    image->thread_detach();
  });
  started.wait();
  pehost::LoadOptions options;
  options.xp_loader = xp;
  auto result = pehost::load(pehost_test::dll_path(), options);
  image = result.image.get();
  rand_routine = image ? reinterpret_cast<Routine>(image->exported("RMDLLrand")) : nullptr;
  loaded.count_down();
  before.join();
  ASSERT_TRUE(image) << result.error;
  ASSERT_EQ(early.error, "");

  pid_t later_thread = 0;
  std::vector<int32_t> later_values;
  std::thread([&] {
    later_thread = gettid();
    pehost::ThreadAttachment attachment(*image);
    if (attachment.ok())
      for (int i = 0; i < 3; ++i) later_values.push_back(pehost_test::call_rand(rand_routine));
  }).join();

  const std::vector<int32_t> seed_one{41, 18467, 6334};
  EXPECT_EQ(early.rand_values, seed_one);
  EXPECT_EQ(later_values, seed_one);
  if (xp) {
    EXPECT_FALSE(early.any_tls_copy) << "the XP loader gives no thread a copy of the template";
  } else {
    EXPECT_NE(early.tls_copy, nullptr) << "the thread from before has the image's TLS too";
  }

  image->unload();
  const unsigned callbacks = xp ? 0 : file.tls_callback_count();
  EXPECT_EQ(image->notifications(),
            (std::vector<Notification>{{pehost::kProcessAttach, 1, gettid(), callbacks},
                                       {pehost::kThreadDetach, 1, early.thread, callbacks},
                                       {pehost::kThreadAttach, 1, later_thread, callbacks},
                                       {pehost::kThreadDetach, 1, later_thread, callbacks},
                                       {pehost::kProcessDetach, 1, gettid(), callbacks}}));
}

INSTANTIATE_TEST_SUITE_P(Windows, Loaders,
                         ::testing::Values(Loader{"VistaAndLater", false}, Loader{"XP", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
