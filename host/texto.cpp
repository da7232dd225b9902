#include "texto.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace refhost {

#if defined(_WIN32)
std::string cp850_to_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int n = static_cast<int>(text.size());
  std::wstring wide(MultiByteToWideChar(850, 0, text.data(), n, nullptr, 0), L'\0');
  MultiByteToWideChar(850, 0, text.data(), n, wide.data(), static_cast<int>(wide.size()));
  std::string out(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                      static_cast<int>(out.size()), nullptr, nullptr);
  return out;
}
#else
std::string cp850_to_utf8(std::string_view text) {
  iconv_t cd = iconv_open("UTF-8", "CP850");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::string out(text.size() * 3, '\0');  // no CP850 byte takes more than 3 UTF-8 bytes
  char *in = const_cast<char *>(text.data());
  size_t in_left = text.size();
  char *o = out.data();
  size_t out_left = out.size();
  iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}
#endif

}  // namespace refhost
