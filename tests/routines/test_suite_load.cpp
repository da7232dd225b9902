// How the routine-level suite's DLL was loaded: by the loader that
// RUTINAS_PE_LOADER names, and with the thread of en_hilo_anterior, which
// existed before the load, never announced to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "biblioteca.h"
#include "pehost.h"
#include "support.h"

namespace {

TEST(SuiteLoad, ByTheLoaderAskedForAndNoAttachForTheThreadFromBefore) {
  ASSERT_TRUE(biblioteca().loaded()) << biblioteca().error;
  const auto *image = static_cast<const pehost::Image *>(biblioteca().handle);
  pid_t anterior = 0;
  en_hilo_anterior([&] { anterior = gettid(); });
  ASSERT_NE(anterior, 0);

  const char *loader = std::getenv("RUTINAS_PE_LOADER");
  const bool xp = loader && std::string(loader) == "xp";
  const unsigned callbacks =
      xp ? 0
         : pehost_test::PeFile{pehost_test::read_bytes(refhost::default_library_path())}
               .tls_callback_count();
  const std::vector<pehost::Notification> all = image->notifications();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), (pehost::Notification{pehost::kProcessAttach, 1, gettid(), callbacks}));
  bool anterior_detached = false;
  for (const pehost::Notification &n : all) {
    EXPECT_EQ(n.tls_callbacks, callbacks) << pehost::reason_name(n.reason);
    if (n.thread != anterior) continue;
    EXPECT_NE(n.reason, pehost::kThreadAttach) << "the thread from before the load";
    anterior_detached |= n.reason == pehost::kThreadDetach;
  }
  EXPECT_TRUE(anterior_detached) << "the thread from before the load called in and left";
}

}  // namespace
