// The DLL's entry point itself, with no C runtime start-up before it:
// loading and unloading have nothing to do.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
