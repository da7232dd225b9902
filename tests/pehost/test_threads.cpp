// Threads that call into the DLL: each its own block through %fs, and the
// entry point told of each with DLL_THREAD_ATTACH and DLL_THREAD_DETACH.
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
