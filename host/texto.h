#ifndef RUTINAS_TEXTO_H
#define RUTINAS_TEXTO_H

#include <optional>
#include <string>
#include <string_view>

namespace refhost {

// The weekday names are code page 850; a terminal wants UTF-8.
std::string cp850_to_utf8(std::string_view text);
// A command-line argument in code page 850.  Arguments come in UTF-8 on
// Linux, in the ANSI code page on Windows.  Nothing when the argument is not
// in that encoding or has a character that code page 850 lacks.
std::optional<std::string> argument_to_cp850(std::string_view text);
// Why argument_to_cp850 gives nothing for the argument, in words: "is not
// valid UTF-8" (on Windows, "is not valid in the ANSI code page") or "has a
// character that code page 850 lacks".
std::string why_not_cp850(std::string_view text);
// Any other text, as the program's arguments and the C runtime's paths
// encode it (UTF-8 on Linux, the ANSI code page on Windows), in UTF-8: on
// Linux as it stands, on Windows converted, or as it stands when it does not
// convert.
std::string native_to_utf8(std::string_view text);

// The program's output is UTF-8.  On Windows, where it goes to a console,
// std::cout and std::cerr write it there as UTF-16 text, which shows right
// whatever the console's code page; redirected, it stays UTF-8 bytes.
// Elsewhere it changes nothing.
void console_output_utf8();

// The text between quotes as a C literal writes it: the backslash, `"`, the
// quote itself and control bytes escaped (\n, \t, \r, the others in three
// octal digits, which no digit after them can lengthen), so that a text shows
// what it holds and stays on its line.  Bytes from 0x80 on stay as they are:
// UTF-8 text shows as text.
std::string quoted(std::string_view text, char quote = '"');

}  // namespace refhost

#endif
