// hostcall: calls one routine of the library through the reference host and
// shows what the host holds afterwards.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "checked_call.h"
#include "loader.h"
#include "refhost.h"
#include "texto.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Exit statuses beside the routine's own 0 and 1.  ./run exits with
// NOT_LOADED too when the build fails.  On 32-bit x86 the checked call ends
// the process with refhost::STACK_MOVED_EXIT when a routine moved the stack
// pointer.
constexpr int USAGE_ERROR = 2;
constexpr int OVERRUN = 3;
constexpr int NOT_LOADED = 4;

constexpr std::size_t TEXT_ROOM = 256;
constexpr int MAX_ROOM = 1 << 20;

// ./run runs hostcall under its own name, which it puts in RUTINAS_RUN, and
// takes its own option, --win32, from among the options first: the usage line
// and the help then name ./run and show --win32 too.
const char *const RUN = std::getenv("RUTINAS_RUN");
const bool UNDER_RUN = RUN && *RUN;

// One option: its name, its value's name ("" for a flag), what a usage
// error says is missing when the value is, its help.
struct OptionRow {
  std::string_view name, value, missing, help;
};

#define OPTION(name, value, missing, help) {name, value, missing, help},
#define RUTINAS_DEFAULT_LIBRARY "rutinas.dll beside hostcall.exe"
constexpr OptionRow WINDOWS_OPTIONS[] = {
#include "options.h"
};
#undef RUTINAS_DEFAULT_LIBRARY
#define RUTINAS_DEFAULT_LIBRARY "librutinas.so beside hostcall (installed, the one in the library directory)"
constexpr OptionRow LINUX_OPTIONS[] = {
#include "options.h"
};
#undef RUTINAS_DEFAULT_LIBRARY
#undef OPTION

// The build, as its help speaks of it: Windows' hostcall.exe lends its texts
// in the ANSI code page and sees no signals, and 32-bit x86 checks the stack.
#if defined(_WIN32)
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif
#if defined(__i386__)
constexpr bool X86_32 = true;
#else
constexpr bool X86_32 = false;
#endif
// Under ./run the help is ./run's: the linux build's, or hostcall.exe's of
// 32-bit Windows under ./run --win32.  ./run runs no 64-bit hostcall.exe.
const bool RUN_HELP = UNDER_RUN && (!WINDOWS || X86_32);
const std::span<const OptionRow> OPTIONS = WINDOWS ? std::span<const OptionRow>(WINDOWS_OPTIONS)
                                                   : std::span<const OptionRow>(LINUX_OPTIONS);

// ./run's own option, which hostcall knows only under ./run.
constexpr std::string_view WIN32_OPTION = "--win32";

// The row of an option that this hostcall takes, or null.
const OptionRow *option_row(std::string_view name) {
  for (const OptionRow &row : OPTIONS)
    if (row.name == name && (UNDER_RUN || name != WIN32_OPTION)) return &row;
  return nullptr;
}

// "--room N": the option as the usage line and the help write it.  Appended
// piece by piece: g++ 12 at -O3 warns of an overlap in "x" + std::string.
std::string written(const OptionRow &row) {
  std::string words(row.name);
  if (!row.value.empty()) words.append(" ").append(row.value);
  return words;
}

// "usage: hostcall [--library PATH] ... ROUTINE ARG...", every option once.
std::string usage_line() {
  std::string line = "usage: ";
  line += UNDER_RUN ? RUN : "hostcall";
  for (const OptionRow &row : OPTIONS)
    if (option_row(row.name)) line.append(" [").append(written(row)).append("]");
  return line + " ROUTINE ARG...";
}
const std::string USAGE = usage_line();

// The help after the options, paragraph by paragraph.  A paragraph is made
// of parts, each written once and shown in the faces it belongs to: this
// build's help, alone or under ./run (RUN_HELP).
struct Part {
  bool shown;
  std::string_view text;
};

constexpr std::size_t HELP_WIDTH = 77;

// The shown parts, one after the other, wrapped at HELP_WIDTH, with a line end.
std::string paragraph(std::initializer_list<Part> parts) {
  std::string words;
  for (const Part &part : parts)
    if (part.shown) words += part.text;
  std::string text, line;
  for (std::size_t at = 0; at < words.size();) {
    const std::size_t space = std::min(words.find(' ', at), words.size());
    const std::string_view word = std::string_view(words).substr(at, space - at);
    if (!line.empty() && line.size() + 1 + word.size() > HELP_WIDTH) {
      text += line + '\n';
      line.clear();
    }
    line.append(line.empty() ? "" : " ").append(word);
    at = space + 1;
  }
  return line.empty() ? text : text + line + '\n';
}

// The statuses below write out each of these.
static_assert(USAGE_ERROR == 2 && OVERRUN == 3 && NOT_LOADED == 4 && refhost::STACK_MOVED_EXIT == 5);

std::string help_after_options() {
  const bool run = RUN_HELP;
  std::string text = paragraph({
      {run && !WINDOWS, "With --win32 the library and the texts are hostcall.exe's, in the emulated PC: "
                        "./run --win32 --help tells how."},
      {run && WINDOWS, "Under --win32 hostcall.exe runs in the emulated PC, in the folder ./run was started in, "
                       "and --library PATH names a DLL there, as Windows names it: that folder, and what is under "
                       "it, is on its drive Z: under its own path (Z:\\home\\ana\\rutinas\\build\\win32\\rutinas.dll, "
                       "started in /home/ana/rutinas); nothing else of this machine is."},
  });
  if (!text.empty()) text += '\n';
  text += R"(Each ARG is lent at the next position, from 0:
  int:N        the integer N, 32 bits
  text:STRING  the text STRING (text: alone is the empty text)
  N            a bare integer is lent as an integer; it must fit 32 bits
  STRING       any other bare argument is lent as a text
)";
  text += paragraph({{true, "A text has the room --room gives it, or else 256 bytes, or its length and its zero "
                            "byte when longer."}});
  text += '\n';
  text += paragraph({
      {true, "After the call come the result code and every argument as the host holds it, texts in quotes, "
             "escaped as in C: \\\", \\\\, \\n, \\t, \\r, other control bytes and bytes that are no UTF-8 in "
             "octal. RMDLLdia_sem's text is code page 850: it is lent converted to that code page and shown "
             "converted back to UTF-8."},
      {!WINDOWS, " Every other text, the directory routines' paths and names among them, is lent and shown as "
                 "the bytes it is."},
      {WINDOWS, " Every other text, the directory routines' paths and names among them, is lent in the ANSI code "
                "page, as the C runtime reads it, and shown in UTF-8. A text with a character that its code page "
                "lacks is refused."},
      {true, " When the result is 1, a line on stderr says which step refused and why."},
  });
  text += '\n';
  text += paragraph({
      {!run, "Exit status: "},
      {run, "Exit status, the same with --win32 or without: "},
      {true, "the result code, 0 or 1; 2 for a usage error; 3 when the routine wrote beyond the room of a text, "
             "which a line on stderr reports for each text it overran; 4 when the library does not load"},
      {run, ", under --win32 when the emulated PC itself fails, or when the build fails"},
      {true, ", with a line that says why"},
      {run || X86_32, "; 5 when the routine came back with the stack pointer moved (it is not cdecl), with a line "
                      "that names it"},
      {run, ", which only 32-bit x86 checks: under --win32, and in the linux-i386 build's hostcall"},
      {run || !WINDOWS, "; 128 + N when a signal N stopped it (130 for Ctrl-C)"},
      {true, "."},
  });
  return text;
}

// The texts in code page 850: RMDLLdia_sem's weekday name.
bool in_cp850(const std::string &routine, int position) {
  return routine == "RMDLLdia_sem" && position == 1;
}

std::string shown(const std::string &text, bool cp850) {
  return refhost::quoted(cp850 ? refhost::cp850_to_utf8(text) : refhost::native_to_utf8(text));
}

// An argument as a usage error names it.
std::string named(const std::string &arg) { return refhost::quoted(arg, '\''); }

int usage_error(const std::string &message) {
  std::cerr << "hostcall: " << message << '\n' << USAGE << '\n';
  return USAGE_ERROR;
}

// A sign and decimal digits only, as a bare integer argument is written.
bool looks_numeric(std::string_view s) {
  std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  return i < s.size() && std::all_of(s.begin() + i, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int32_t> to_int32(std::string_view s) {
  if (!looks_numeric(s)) return std::nullopt;
  if (s[0] == '+') s.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// One argument as lent: an integer, or a text's bytes.
struct Argument {
  std::optional<int32_t> integer;
  std::string text;
};

// The argument as the host lends it, or the usage error it makes.
std::pair<Argument, std::string> lend(const std::string &arg, const std::string &at, bool cp850) {
  Argument a;
  const bool as_int = arg.rfind("int:", 0) == 0, as_text = arg.rfind("text:", 0) == 0;
  if (as_int || (!as_text && looks_numeric(arg))) {
    a.integer = to_int32(as_int ? std::string_view(arg).substr(4) : std::string_view(arg));
    if (a.integer) return {a, {}};
    if (as_int) return {a, at + named(arg) + " is not a 32-bit integer"};
    return {a, at + named(arg) + " does not fit 32 bits; text:" + arg + " lends it as a text"};
  }
  a.text = as_text ? arg.substr(5) : arg;
  const refhost::Lendable converted = cp850 ? refhost::utf8_to_cp850(a.text) : refhost::utf8_to_native(a.text);
  if (!converted.refusal.empty()) return {a, at + named(a.text) + " " + converted.refusal};
  a.text = converted.bytes;
  return {a, {}};
}

// Names for the flag bits the library passes: those of rutinas.h, in lower
// case, from the highest.  What a bit means is the host's; this host records
// them and acts on none.
constexpr std::pair<uint32_t, const char *> FLAG_NAMES[] = {
    {RM_FLAG_TEXT, "text"},   {RM_FLAG_CALENDAR, "calendar"}, {RM_FLAG_RESULT, "result"},
    {RM_FLAG_STORE, "store"}, {RM_FLAG_FETCH, "fetch"},
};

// "0x40020 calendar+fetch": the number, then the name of each bit, from the
// highest; bits without a name stay a number at the end.
std::string flags_shown(uint32_t flags) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%X", flags);
  std::string names;
  uint32_t unnamed = flags;
  for (const auto &[bit, name] : FLAG_NAMES)
    if (flags & bit) {
      names.append(names.empty() ? "" : "+").append(name);
      unnamed &= ~bit;
    }
  if (names.empty()) return number;
  if (unnamed != 0) {
    char rest[16];
    std::snprintf(rest, sizeof rest, "+0x%X", unnamed);
    names += rest;
  }
  return std::string(number) + ' ' + names;
}

void trace(const refhost::Record &r, const std::string &routine) {
  std::cout << "  " << refhost::op_name(r.op);
  char buf[64];
  switch (r.op) {
    case refhost::Op::BeginCall:
    case refhost::Op::EndCall:
      break;
    case refhost::Op::GetIntegerArg:
    case refhost::Op::PutIntegerArg:
      std::snprintf(buf, sizeof buf, " [%d] flags ", r.position());
      std::cout << buf << flags_shown(r.flags()) << " size " << r.args.back();
      break;
    case refhost::Op::GetStringArg:
    case refhost::Op::PutStringArg:
      std::snprintf(buf, sizeof buf, " [%d] flags ", r.position());
      std::cout << buf << flags_shown(r.flags());
      break;
  }
  std::cout << " -> " << (r.ok ? "ok" : "failed");
  if (r.ok && (r.op == refhost::Op::GetIntegerArg || r.op == refhost::Op::PutIntegerArg))
    std::cout << " (" << r.value << ')';
  if (r.ok && r.op == refhost::Op::PutStringArg)
    std::cout << " (" << shown(r.text, in_cp850(routine, r.position())) << ')';
  std::cout << '\n' << std::flush;  // a routine stopped in the reach ends the process with no return
}

// For a routine that fetched a text where an integer was lent: how to lend it.
std::string hint(const refhost::Host &host) {
  const auto &log = host.log();
  const auto failed = std::find_if(log.begin(), log.end(), [](const refhost::Record &r) { return !r.ok; });
  if (failed == log.end() || failed->refusal != refhost::Refusal::WrongKind ||
      (failed->op != refhost::Op::GetStringArg && failed->op != refhost::Op::PutStringArg))
    return {};
  return "; text:" + std::to_string(host.integer(failed->position())) + " lends it as one";
}

// What the command line asks for.
struct Command {
  std::string library_path;  // empty: the default library
  bool tracing = false, listing = false;
  std::optional<int> room;
  std::optional<std::string> routine;  // none given
  std::vector<std::string> args;       // the routine's, as typed
};

// The help: what hostcall does, the usage line, each option's row, then the
// paragraphs of help_after_options.
std::string help() {
  std::vector<std::pair<std::string, std::string_view>> lines = {{"-h, --help", "print this help"}};
  for (const OptionRow &row : OPTIONS)
    if (option_row(row.name))
      lines.emplace_back(written(row), row.help);
  std::size_t width = 0;
  for (const auto &[left, right] : lines) width = std::max(width, left.size());
  std::string text = "Calls ROUTINE of the library through the reference host and shows what the host then holds.\n" +
                     USAGE + "\n\nOptions:\n";
  for (const auto &[left, right] : lines)
    text.append("  ").append(left).append(width + 2 - left.size(), ' ').append(right).append("\n");
  return text + '\n' + help_after_options();
}

// The option's value as the command takes it, or the usage error it makes.
std::string take(Command &c, std::string_view name, const std::string &value) {
  if (name == "--library") {
    if (value.empty()) return std::string(option_row(name)->missing) + " is missing";
    c.library_path = value;
  } else if (name == "--room") {
    const auto n = to_int32(value);
    if (!n || *n < 1 || *n > MAX_ROOM)
      return named(value) + " is not a room from 1 to " + std::to_string(MAX_ROOM) + " bytes";
    c.room = *n;
  } else if (name == "--trace") {
    c.tracing = true;
  } else if (name == "--list") {
    c.listing = true;
  }
  return {};
}

// Parsing: the command line as a Command, or the status to exit with once
// a usage error is reported or the help shown.  The options come first, each
// at most once, a value after = or as the next word; they end at the first
// word that is none of them, the routine's name, or after --.  --help ends
// them too, and is all that is done.
std::variant<Command, int> parse(const std::vector<std::string> &argv) {
  Command c;
  std::map<std::string_view, std::string> given;  // each option so far, with its value
  std::size_t i = 1;
  for (; i < argv.size() && argv[i].size() > 1 && argv[i][0] == '-'; ++i) {
    const std::string &arg = argv[i];
    if (arg == "--") {
      ++i;  // what follows is the routine's name, whatever it looks like
      break;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const bool asks_help = name == "-h" || name == "--help";
    const OptionRow *option = option_row(name);
    if (!option && !asks_help) return usage_error("unknown option " + named(arg));
    const bool valued = option && !option->value.empty();
    std::optional<std::string> value;
    if (equals != std::string::npos) value = arg.substr(equals + 1);
    if (!valued && value) return usage_error(name + " takes no value (" + named(*value) + ")");
    if (asks_help) {
      std::cout << help();
      return 0;
    }
    if (name == WIN32_OPTION) return usage_error(name + ": given twice; give it once");  // ./run took one already
    if (valued && !value) {
      if (i + 1 == argv.size()) return usage_error(name + ": " + std::string(option->missing) + " is missing");
      value = argv[++i];
    }
    const auto [before, first] = given.emplace(option->name, value.value_or(""));
    if (!first)
      return usage_error(name + ": given twice" +
                         (valued ? " (" + named(before->second) + " and " + named(*value) + ")" : "") +
                         "; give it once");
    if (const std::string error = take(c, option->name, value.value_or("")); !error.empty())
      return usage_error(name + ": " + error);
  }
  // The table lists every routine: asked for with a routine, it would be
  // taken for that routine's output.
  if (c.listing && i < argv.size()) return usage_error("--list takes no ROUTINE or ARG (" + named(argv[i]) + ")");
  if (i < argv.size()) {
    c.routine = argv[i];
    c.args.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
  }
  return c;
}

// Loading: the library that the command names, or nothing, once the reason
// is reported.
std::optional<refhost::Library> load(const Command &c) {
  const bool chosen = !c.library_path.empty();
  refhost::Library lib = refhost::load_library(chosen ? c.library_path : refhost::default_library_path());
  if (lib.loaded()) return lib;
  std::cerr << "hostcall: " << (chosen ? "--library: " : "") << lib.error << '\n';
  return std::nullopt;
}

// Lending: each argument to the host at the next position, from 0; the
// usage error of the first that cannot be lent, or nothing.
std::string lend_all(const Command &c, refhost::Host &host) {
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const int position = static_cast<int>(i);
    const std::string at = "position " + std::to_string(position) + ": ";
    const auto [arg, error] = lend(c.args[i], at, in_cp850(*c.routine, position));
    if (!error.empty()) return error;
    if (arg.integer) {
      host.add_integer(*arg.integer);
      continue;
    }
    const std::size_t needs = arg.text.size() + 1;
    if (c.room && needs > static_cast<std::size_t>(*c.room))
      return at + "the text takes " + refhost::bytes(needs) + " with its zero byte, more than --room " +
             std::to_string(*c.room);
    host.add_text(arg.text, c.room ? static_cast<std::size_t>(*c.room) : std::max(TEXT_ROOM, needs));
  }
  return {};
}

// The line that reports a text overrun by `beyond`.
std::string overrun_line(int position, const std::string &beyond, std::size_t room) {
  return "hostcall: position " + std::to_string(position) + ": the routine wrote " + beyond +
         " beyond the text's room of " + refhost::bytes(static_cast<int64_t>(room)) + " (--room lends more)\n";
}

// Calling: the routine, each host operation shown as it happens when traced.
// A routine that writes past a text's guard is stopped there.
int32_t call(const Command &c, Routine routine, refhost::Host &host) {
  if (c.tracing) host.on_operation = [&c](const refhost::Record &r) { trace(r, *c.routine); };
  host.stop_beyond_guard(OVERRUN, [&host](int p) {
    return overrun_line(p, "more than " + refhost::bytes(refhost::GUARD_BYTES), host.item(p).capacity);
  });
  std::cout.flush();
  return host.call(routine);
}

// Reporting: the result code and every argument as the host holds it, why a
// result of 1, and each text overrun; the exit status.
int report(const Command &c, const refhost::Host &host, int32_t result) {
  std::cout << *c.routine << " -> " << result << '\n';
  if (host.result()) std::cout << "  [-1] " << *host.result() << '\n';
  for (int p = 0; p < static_cast<int>(host.size()); ++p)
    std::cout << "  [" << p << "] "
              << (host.item(p).is_text ? shown(host.text(p), in_cp850(*c.routine, p)) : std::to_string(host.integer(p)))
              << '\n';
  std::cout.flush();

  if (result == 1) std::cerr << "hostcall: " << host.why_failed() << hint(host) << '\n';
  bool overrun = false;
  for (int p = 0; p < static_cast<int>(host.size()); ++p) {
    const std::size_t n = host.overrun(p);
    if (n == 0) continue;
    overrun = true;
    std::cerr << overrun_line(p, refhost::bytes(static_cast<int64_t>(n)), host.item(p).capacity);
  }
  return overrun ? OVERRUN : result;
}

}  // namespace

// The command line in UTF-8.  On Windows it is read as Windows hands it
// over, in UTF-16: the narrow main's arguments would have come through the
// ANSI code page, with '?' or a look-alike for what it lacks.
#if defined(_WIN32)
std::vector<std::string> command_line(int argc, wchar_t **argv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.push_back(refhost::wide_to_utf8(argv[i]));
  return words;
}
#else
std::vector<std::string> command_line(int argc, char **argv) { return {argv, argv + argc}; }
#endif

int hostcall(const std::vector<std::string> &argv) {
  const auto parsed = parse(argv);
  if (const int *status = std::get_if<int>(&parsed)) return *status;
  const Command &c = std::get<Command>(parsed);
  const auto lib = load(c);
  if (!lib) return NOT_LOADED;  // no usage error: the command was right, the library is wrong

  if (c.listing) {
    for (std::size_t r = 0; const EntryRow &row : lib->rows()) std::cout << "  [" << r++ << "] " << row.name << '\n';
    return 0;
  }
  if (!c.routine) return usage_error("ROUTINE is missing");
  const Routine routine = lib->find(*c.routine);
  if (!routine) {
    std::string known;
    for (const EntryRow &row : lib->rows()) known += std::string(known.empty() ? "" : ", ") + row.name;
    return usage_error("unknown routine " + named(*c.routine) + "; the library has: " + known);
  }

  refhost::Host host;
  if (const std::string error = lend_all(c, host); !error.empty()) return usage_error(error);
  const int32_t result = call(c, routine, host);
  return report(c, host, result);
}

#if defined(_WIN32)
int wmain(int argc, wchar_t **argv) {
  // Under ./run, whose output is to be Linux's byte for byte, lines end in
  // LF alone; a Windows user's end in CR LF, as every other program's there.
  if (UNDER_RUN) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
  refhost::console_output_utf8();
  return hostcall(command_line(argc, argv));
}
#else
int main(int argc, char **argv) { return hostcall(command_line(argc, argv)); }
#endif
