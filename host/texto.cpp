#include "texto.h"

#if defined(_WIN32)
#include <windows.h>

#include <iostream>
#include <streambuf>
#else
#include <iconv.h>
#endif

namespace refhost {

#if defined(_WIN32)
namespace {

std::optional<std::wstring> widen(UINT code_page, DWORD flags, std::string_view text) {
  const int n = static_cast<int>(text.size());
  std::wstring wide(MultiByteToWideChar(code_page, flags, text.data(), n, nullptr, 0), L'\0');
  if (wide.empty()) return std::nullopt;
  MultiByteToWideChar(code_page, flags, text.data(), n, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

std::optional<std::string> narrow(UINT code_page, DWORD flags, const std::wstring &wide) {
  BOOL defaulted = FALSE;
  BOOL *ask = code_page == CP_UTF8 ? nullptr : &defaulted;  // UTF-8 has no default character
  const int n = static_cast<int>(wide.size());
  std::string out(WideCharToMultiByte(code_page, flags, wide.data(), n, nullptr, 0, nullptr, ask), '\0');
  WideCharToMultiByte(code_page, flags, wide.data(), n, out.data(), static_cast<int>(out.size()), nullptr,
                      ask);
  if (out.empty() || defaulted) return std::nullopt;
  return out;
}

}  // namespace

std::string cp850_to_utf8(std::string_view text) {
  if (text.empty()) return {};
  const auto wide = widen(850, 0, text);
  return wide ? narrow(CP_UTF8, 0, *wide).value_or(std::string(text)) : std::string(text);
}

std::optional<std::string> argument_to_cp850(std::string_view text) {
  if (text.empty()) return std::string();
  const auto wide = widen(CP_ACP, MB_ERR_INVALID_CHARS, text);
  return wide ? narrow(850, WC_NO_BEST_FIT_CHARS, *wide) : std::nullopt;
}

std::string why_not_cp850(std::string_view text) {
  return text.empty() || widen(CP_ACP, MB_ERR_INVALID_CHARS, text) ? "has a character that code page 850 lacks"
                                                                    : "is not valid in the ANSI code page";
}

std::string native_to_utf8(std::string_view text) {
  if (text.empty()) return {};
  const auto wide = widen(CP_ACP, MB_ERR_INVALID_CHARS, text);
  return wide ? narrow(CP_UTF8, 0, *wide).value_or(std::string(text)) : std::string(text);
}

namespace {

// Collects what is written and hands it to the console as UTF-16 at each
// line's end and each flush.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 private:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    pending_.push_back(traits_type::to_char_type(c));
    if (c == '\n') write_pending();
    return c;
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    if (std::string_view(s, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos) write_pending();
    return n;
  }
  int sync() override {
    write_pending();
    return 0;
  }
  void write_pending() {
    if (pending_.empty()) return;
    const auto wide = widen(CP_UTF8, 0, pending_);
    DWORD written = 0;
    if (wide) WriteConsoleW(console_, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
    pending_.clear();
  }

  HANDLE console_;
  std::string pending_;
};

void to_console(std::ostream &stream, DWORD which) {
  const HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return;  // a file or a pipe
  stream.flush();
  // Never freed: the streams are flushed at exit, after static objects end.
  static ConsoleBuffer *buffers[2] = {};
  ConsoleBuffer *&buffer = buffers[which == STD_ERROR_HANDLE];
  if (!buffer) buffer = new ConsoleBuffer(h);
  stream.rdbuf(buffer);
}

}  // namespace

void console_output_utf8() {
  to_console(std::cout, STD_OUTPUT_HANDLE);
  to_console(std::cerr, STD_ERROR_HANDLE);
}
#else
namespace {

// The whole text, or nothing when a byte sequence does not convert.
std::optional<std::string> convert(const char *to, const char *from, std::string_view text) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // No character takes more than 3 bytes of CP850 or UTF-8 for a byte of the
  // other, nor of UTF-16 for a byte of UTF-8.
  std::string out(text.size() * 3, '\0');
  char *in = const_cast<char *>(text.data());
  size_t in_left = text.size();
  char *o = out.data();
  size_t out_left = out.size();
  const bool whole = iconv(cd, &in, &in_left, &o, &out_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!whole) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

std::string cp850_to_utf8(std::string_view text) {
  return convert("UTF-8", "CP850", text).value_or(std::string(text));
}

std::optional<std::string> argument_to_cp850(std::string_view text) {
  return convert("CP850", "UTF-8", text);
}

// iconv refuses a byte sequence that is not UTF-8 and a character code page
// 850 lacks alike; UTF-16 has every character, so only the first fails there.
std::string why_not_cp850(std::string_view text) {
  return convert("UTF-16LE", "UTF-8", text) ? "has a character that code page 850 lacks" : "is not valid UTF-8";
}

std::string native_to_utf8(std::string_view text) { return std::string(text); }

void console_output_utf8() {}
#endif

std::string quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c == '\\' || c == '"' || c == quote) {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7))};
      out.append(octal, sizeof octal);
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

}  // namespace refhost
