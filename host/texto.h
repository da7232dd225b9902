#ifndef RUTINAS_TEXTO_H
#define RUTINAS_TEXTO_H

#include <optional>
#include <string>
#include <string_view>

namespace refhost {

// The weekday names are code page 850; a terminal wants UTF-8.
std::string cp850_to_utf8(std::string_view text);
// A text argument as the routine is to read it, or why it cannot be: the
// command line is read in UTF-8 (on Windows, converted from the UTF-16 that
// Windows hands over), a routine reads code page 850 or the C runtime's code
// page.
struct Lendable {
  std::string bytes;
  std::string refusal;  // "is not valid UTF-8 at byte ...", "has a character that ... lacks: ..."; empty when lendable
};
// In code page 850: RMDLLdia_sem's weekday name.
Lendable utf8_to_cp850(std::string_view text);
// As the C runtime's narrow calls read it: on Linux the bytes as they stand,
// on Windows converted to the ANSI code page without best-fit mapping, so
// that a character that page lacks is refused and never changed.
Lendable utf8_to_native(std::string_view text);
bool valid_utf8(std::string_view text);
// "is not valid UTF-8 at byte 1 (0xE1)": the refusal of such a text, which
// names the first byte that begins no character.
std::string utf8_refusal(std::string_view text);
// Any other text, as the C runtime's narrow calls encode it (UTF-8 on
// Linux, the ANSI code page on Windows), in UTF-8: on Linux as it stands, on
// Windows converted, or as it stands when it does not convert.
std::string native_to_utf8(std::string_view text);

#if defined(_WIN32)
// Windows' own texts, UTF-16, and UTF-8 both ways.
std::string wide_to_utf8(std::wstring_view text);
std::wstring utf8_to_wide(std::string_view text);
#endif

// The program's output is UTF-8.  On Windows, where it goes to a console,
// std::cout and std::cerr write it there as UTF-16 text, which shows right
// whatever the console's code page; redirected, it stays UTF-8 bytes.
// Elsewhere it changes nothing.
void console_output_utf8();

// The text between quotes as a C literal writes it: the backslash, `"`, the
// quote itself and control bytes escaped (\n, \t, \r, the others in three
// octal digits, which no digit after them can lengthen), so that a text shows
// what it holds and stays on its line.  UTF-8 characters beyond ASCII stay as
// they are, so that text shows as text; a byte that is no part of one is
// escaped in octal, as a control byte is.
std::string quoted(std::string_view text, char quote = '"');

}  // namespace refhost

#endif
