#include "texto.h"

#if defined(_WIN32)
#include <windows.h>

#include <iostream>
#include <streambuf>
#else
#include <iconv.h>
#endif

#include <cstdint>
#include <cstdio>

namespace refhost {

namespace {

// The length of the UTF-8 sequence that starts text, or 0 when it is none.
std::size_t sequence_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return 1;
  const std::size_t n = lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
  if (n == 0 || n > text.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  const auto second = static_cast<unsigned char>(text[1]);
  // Overlong forms, UTF-16's surrogates and what lies beyond U+10FFFF are no UTF-8.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second >= 0x90))
    return 0;
  return n;
}

// '€' (U+20AC): a character as a refusal names it.
std::string character_named(std::string_view utf8) {
  uint32_t code = utf8.size() == 1 ? static_cast<unsigned char>(utf8[0])
                                   : static_cast<unsigned char>(utf8[0]) & (0x7F >> utf8.size());
  for (std::size_t i = 1; i < utf8.size(); ++i) code = (code << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
  char number[16];
  std::snprintf(number, sizeof number, " (U+%04X)", static_cast<unsigned>(code));
  return quoted(utf8, '\'') + number;
}

// The refusal of a text of valid UTF-8 of which `fits` takes some character
// not: it names the first such character.
template <typename Fits>
std::string first_misfit(std::string_view text, const std::string &lacks, Fits fits) {
  for (std::size_t i = 0, n; i < text.size(); i += n) {
    n = sequence_length(text.substr(i));
    if (!fits(text.substr(i, n))) return "has a character that " + lacks + " lacks: " + character_named(text.substr(i, n));
  }
  return "has a character that " + lacks + " lacks";
}

}  // namespace

std::string utf8_refusal(std::string_view text) {
  std::size_t i = 0;
  for (std::size_t n; i < text.size() && (n = sequence_length(text.substr(i))) != 0; i += n) {
  }
  if (i == text.size()) return "is not valid UTF-8";
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[i])));
  return "is not valid UTF-8 at byte " + std::to_string(i) + " (" + byte + ")";
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0, n; i < text.size(); i += n)
    if ((n = sequence_length(text.substr(i))) == 0) return false;
  return true;
}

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

// The text, UTF-8, in the code page exactly: no default character and no
// best-fit look-alike (a fullwidth quote for ", U+00A5 for \ in code page
// 932).  Converting back must give the very text, should the code page's
// tables map a character that WC_NO_BEST_FIT_CHARS lets through.
std::optional<std::string> exactly(UINT code_page, std::string_view text) {
  const auto wide = widen(CP_UTF8, MB_ERR_INVALID_CHARS, text);
  if (!wide) return std::nullopt;
  // A Windows set to use UTF-8 as its ANSI code page holds every character;
  // UTF-8 takes neither the flag nor the question.
  if (code_page == CP_ACP) code_page = GetACP();
  auto out = narrow(code_page, code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, *wide);
  if (!out || widen(code_page, MB_ERR_INVALID_CHARS, *out) != wide) return std::nullopt;
  return out;
}

Lendable lendable(UINT code_page, const std::string &name, std::string_view text) {
  if (text.empty()) return {};
  if (!valid_utf8(text)) return {std::string(text), utf8_refusal(text)};
  if (auto out = exactly(code_page, text)) return {*out, {}};
  return {std::string(text),
          first_misfit(text, name, [code_page](std::string_view c) { return exactly(code_page, c).has_value(); })};
}

}  // namespace

std::string wide_to_utf8(std::wstring_view text) {
  return text.empty() ? std::string() : narrow(CP_UTF8, 0, std::wstring(text)).value_or(std::string());
}

std::wstring utf8_to_wide(std::string_view text) {
  return text.empty() ? std::wstring() : widen(CP_UTF8, 0, text).value_or(std::wstring());
}

std::string cp850_to_utf8(std::string_view text) {
  if (text.empty()) return {};
  const auto wide = widen(850, 0, text);
  return wide ? narrow(CP_UTF8, 0, *wide).value_or(std::string(text)) : std::string(text);
}

Lendable utf8_to_cp850(std::string_view text) { return lendable(850, "code page 850", text); }

Lendable utf8_to_native(std::string_view text) {
  return lendable(CP_ACP, "the ANSI code page (" + std::to_string(GetACP()) + ")", text);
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
  // other.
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

// The text, UTF-8, in the character set exactly: converting back must give
// the very text, since glibc drops Unicode's tag characters (U+E0000 to
// U+E007F) rather than refuse them.
std::optional<std::string> exactly(const char *charset, std::string_view text) {
  auto out = convert(charset, "UTF-8", text);
  if (!out || convert("UTF-8", charset, *out) != text) return std::nullopt;
  return out;
}

}  // namespace

std::string cp850_to_utf8(std::string_view text) {
  return convert("UTF-8", "CP850", text).value_or(std::string(text));
}

Lendable utf8_to_cp850(std::string_view text) {
  if (auto out = exactly("CP850", text)) return {*out, {}};
  if (!valid_utf8(text)) return {std::string(text), utf8_refusal(text)};
  return {std::string(text), first_misfit(text, "code page 850", [](std::string_view c) {
            return exactly("CP850", c).has_value();
          })};
}

Lendable utf8_to_native(std::string_view text) { return {std::string(text), {}}; }

std::string native_to_utf8(std::string_view text) { return std::string(text); }

void console_output_utf8() {}
#endif

std::string quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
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
    } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && sequence_length(text.substr(i)) == 0)) {
      const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7))};
      out.append(octal, sizeof octal);
    } else if (byte >= 0x80) {
      const std::size_t n = sequence_length(text.substr(i));
      out.append(text.substr(i, n));
      i += n - 1;
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

}  // namespace refhost
