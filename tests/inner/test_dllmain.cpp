// The library's DllMain, linked in from its core: the DLL's own is no export,
// so a host cannot call it; the platform loader does, as its entry point.
#include <gtest/gtest.h>
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID);

namespace {

TEST(DllMain, SucceedsForEveryReason) {
  for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH})
    EXPECT_EQ(DllMain(nullptr, reason, nullptr), TRUE) << reason;
}

}  // namespace
