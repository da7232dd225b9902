// The reference host's loader through the platform's own: dlopen or
// LoadLibrary.
#include "loader.h"
#include "texto.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace refhost {

namespace {

std::string program_directory() {
#if defined(_WIN32)
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::string s = wide_to_utf8(std::wstring_view(path, n));
  const auto slash = s.find_last_of("\\/");
#else
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  std::string s(path, n > 0 ? static_cast<size_t>(n) : 0);
  const auto slash = s.find_last_of('/');
#endif
  return slash == std::string::npos ? std::string(".") : s.substr(0, slash);
}

#if defined(_WIN32)
// The system's words for an error number, as FormatMessage gives them,
// without the line end they come with; nothing when it has none.  Their
// insert %1, the file ("Bad EXE format for %1."), is filled with `file`.
std::string system_message(DWORD error, const std::string &file) {
  wchar_t *text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string message = n ? wide_to_utf8(std::wstring_view(text, n)) : std::string();
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  for (std::size_t at = 0; (at = message.find("%1", at)) != std::string::npos; at += file.size())
    message.replace(at, 2, file);
  return message;
}

// NAME as the file it names, from the current folder: LoadLibrary would
// search the program's folder, the system's and PATH for a name without a
// path, and a relative path too, and it adds ".dll" to a name without an
// extension, unless it ends in a dot.  A full path, and that dot, keep it to
// the one file.
std::wstring as_file(const std::wstring &name) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return name;
  full.resize(n);
  const std::size_t base = full.find_last_of(L"\\/") + 1;
  if (full.find(L'.', base) == std::wstring::npos) full += L'.';
  return full;
}
#endif

}  // namespace

std::string default_library_path() {
#if defined(_WIN32)
  return program_directory() + "\\rutinas.dll";
#else
  // Installed, hostcall finds no library beside it: it is in the library
  // directory.
  const std::string beside = program_directory() + "/librutinas.so";
  const std::string installed = program_directory() + "/" RUTINAS_LIBDIR_FROM_BINDIR "/librutinas.so";
  return access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0 ? installed : beside;
#endif
}

void *Library::exported(const char *name) const {
  if (!handle) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
  return dlsym(handle, name);
#endif
}

Library load_library(const std::string &path) {
  Library lib;
  const std::string named = quoted(path);
#if defined(_WIN32)
  lib.handle = LoadLibraryW(as_file(utf8_to_wide(path)).c_str());
  if (!lib.handle) {
    const DWORD error = GetLastError();
    const std::string message = system_message(error, named);
    lib.error = "cannot load " + named + " (error " + std::to_string(error) + ")" + (message.empty() ? "" : ": " + message);
    return lib;
  }
#else
  // dlopen searches the library path for a name without a slash.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  lib.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib.handle) {
    // dlerror's text starts with the path as it was handed over: the path
    // is shown quoted instead.
    const char *said = dlerror();
    std::string why = said ? said : "";
    if (why.rfind(file + ": ", 0) == 0) why.erase(0, file.size() + 2);
    lib.error = "cannot load " + named + (why.empty() ? "" : ": " + why);
    return lib;
  }
#endif
  lib.table = static_cast<const EntryRow *>(lib.exported("RM_EntryPoints"));
  if (!lib.table)
    lib.error = named + " exports no RM_EntryPoints";
  else
    remember_table(lib.table);
  return lib;
}

}  // namespace refhost
