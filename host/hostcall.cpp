// hostcall: calls one routine of the library through the reference host and
// shows what the host holds afterwards.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loader.h"
#include "refhost.h"
#include "texto.h"

namespace {

// Exit statuses beside the routine's own 0 and 1.  ./run exits with
// NOT_LOADED too when the build fails.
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
const std::string USAGE = "usage: " + (UNDER_RUN ? std::string(RUN) + " [--win32]" : std::string("hostcall")) +
                          " [--library PATH] [--trace] [--list] [--room N] ROUTINE ARG...";

#if defined(_WIN32)
const char DEFAULT_LIBRARY[] = "rutinas.dll beside hostcall.exe";
#else
const char DEFAULT_LIBRARY[] = "librutinas.so beside hostcall (installed, the one in the library directory)";
#endif

const char EXPLAINED[] = R"(Each ARG is lent at the next position, from 0:
  int:N        the integer N, 32 bits
  text:STRING  the text STRING (text: alone is the empty text)
  N            a bare integer is lent as an integer; it must fit 32 bits
  STRING       any other bare argument is lent as a text
A text has the room --room gives it, or else 256 bytes, or its length and
its zero byte when longer.

After the call come the result code and every argument as the host holds it,
texts in quotes, escaped as in C: \", \\, \n, \t, \r, other control bytes in
octal.  RMDLLdia_sem's text is code page 850: it is lent converted from UTF-8
(from the ANSI code page on Windows) and shown converted to UTF-8.
Every other text is the C runtime's bytes, the directory routines' paths and
names among them: shown as they are on Linux (UTF-8), and on Windows
converted from the ANSI code page to UTF-8.
When the result is 1, a line on stderr says which step refused and why.

Exit status: the result code, 0 or 1; 2 for a usage error; 3 when the
routine wrote beyond the room of a text, which a line on stderr reports for
each text it overran; 4 when the library does not load, or under ./run when
the build fails, with a line that says why.)";

// The texts in code page 850: RMDLLdia_sem's weekday name.
bool in_cp850(const std::string &routine, int position) {
  return routine == "RMDLLdia_sem" && position == 1;
}

std::string shown(const std::string &text, bool cp850) {
  return refhost::quoted(cp850 ? refhost::cp850_to_utf8(text) : refhost::native_to_utf8(text));
}

// An argument as a usage error names it.
std::string named(const std::string &arg) { return refhost::quoted(refhost::native_to_utf8(arg), '\''); }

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
  if (cp850) {
    const auto converted = refhost::argument_to_cp850(a.text);
    if (!converted) return {a, at + named(a.text) + " " + refhost::why_not_cp850(a.text)};
    a.text = *converted;
  }
  return {a, {}};
}

// What each option wants for its value, as a usage error names it.
const char LIBRARY_WANTS[] = "a path";
const char ROOM_WANTS[] = "a number of bytes";

// The options as CLI11 is to read them, and the routine's name and its
// arguments after them.
struct Scanned {
  std::vector<std::string> options;
  std::vector<std::string> rest;
  bool help = false;
  std::string error;  // a usage error
};

// The options end at the first argument that is neither an option nor an
// option's value: the routine's name; an unknown option ends them too, and is
// named after parsing.  They are read here before CLI11 reads them, for
// messages of ours where CLI11 would give its own: an option given twice, a
// flag given a value, a value missing at the end.  CLI11 2.1 reads `--room=`
// as `--room` followed by the next argument: it is handed each value as a
// word of its own.
Scanned scan(const CLI::App &app, int argc, char **argv) {
  Scanned s;
  std::map<const CLI::Option *, std::string> given;  // the value of each option so far
  int i = 1;
  while (i < argc && argv[i][0] == '-' && std::string_view(argv[i]) != "--") {
    const std::string arg = argv[i];
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const CLI::Option *option = app.get_option_no_throw(name);
    if (!option) break;
    ++i;
    const bool valued = option->get_items_expected() > 0;
    std::optional<std::string> value;
    if (equals != std::string::npos) value = arg.substr(equals + 1);
    if (!valued && value) {
      s.error = name + " takes no value (" + named(*value) + ")";
      return s;
    }
    if (name == "-h" || name == "--help") {
      s.help = true;
      return s;
    }
    if (name == "--win32") {  // ./run took one already
      s.error = name + ": given twice; give it once";
      return s;
    }
    if (valued && !value) {
      if (i == argc) {
        s.error = name + ": " + (name == "--room" ? ROOM_WANTS : LIBRARY_WANTS) + " is missing";
        return s;
      }
      value = argv[i++];
    }
    const auto [before, first] = given.emplace(option, value.value_or(""));
    if (!first) {
      s.error = name + ": given twice" + (valued ? " (" + named(before->second) + " and " + named(*value) + ")" : "") +
                "; give it once";
      return s;
    }
    s.options.push_back(name);
    if (valued) s.options.push_back(*value);
  }
  std::reverse(s.options.begin(), s.options.end());  // CLI11 takes them last first
  s.rest.assign(argv + i, argv + argc);
  return s;
}

// The usage line in place of CLI11's own, which knows nothing of ROUTINE ARG...
class Formatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App *, std::string) const override { return USAGE + "\n"; }
};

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
      names += (names.empty() ? "" : "+") + std::string(name);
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
  std::cout << '\n';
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

}  // namespace

int main(int argc, char **argv) {
  refhost::console_output_utf8();
  CLI::App app{"Calls ROUTINE of the library through the reference host and shows what the host then holds.",
               UNDER_RUN ? RUN : "hostcall"};
  app.formatter(std::make_shared<Formatter>());
  app.footer(EXPLAINED);
  std::string library_path;
  bool tracing = false, listing = false, win32 = false;
  std::optional<int> room;
  if (UNDER_RUN)
    app.add_flag("--win32", win32,
                 "call the shipped 32-bit Windows DLL instead: the win32 build's rutinas.dll and hostcall.exe, under "
                 "32-bit Wine in the emulated PC");
  app.add_option("--library", library_path, std::string("the library to load instead of ") + DEFAULT_LIBRARY)
      ->type_name("PATH")
      ->check([](const std::string &path) { return path.empty() ? std::string(LIBRARY_WANTS) + " is missing" : ""; });
  app.add_flag("--trace", tracing, "print each host operation as it happens");
  app.add_flag("--list", listing, "print the rows of RM_EntryPoints");
  app.add_option("--room", room, "the room in bytes of every text argument, zero byte included")
      ->type_name("N")
      ->check([](const std::string &n) {
        const auto v = to_int32(n);
        return v && *v >= 1 && *v <= MAX_ROOM
                   ? std::string()
                   : named(n) + " is not a room from 1 to " + std::to_string(MAX_ROOM) + " bytes";
      });
  Scanned scanned = scan(app, argc, argv);
  if (!scanned.error.empty()) return usage_error(scanned.error);
  if (scanned.help) {
    std::cout << app.help();
    return 0;
  }
  try {
    app.parse(scanned.options);
  } catch (const CLI::ParseError &e) {
    return usage_error(e.what());  // a check's words, after the option's name
  }
  std::vector<std::string> &rest = scanned.rest;
  if (!rest.empty() && rest.front() == "--")
    rest.erase(rest.begin());  // what follows is the routine's name, whatever it looks like
  else if (!rest.empty() && rest.front().size() > 1 && rest.front()[0] == '-')
    return usage_error("unknown option " + named(rest.front()));

  const bool chosen = !library_path.empty();
  const refhost::Library lib = refhost::load_library(chosen ? library_path : refhost::default_library_path());
  if (!lib.loaded()) {  // no usage error: the command was right, the library is wrong
    std::cerr << "hostcall: " << (chosen ? "--library: " : "") << lib.error << '\n';
    return NOT_LOADED;
  }

  if (listing) {
    const auto rows = lib.rows();
    for (std::size_t r = 0; r < rows.size(); ++r) std::cout << "  [" << r << "] " << rows[r].name << '\n';
    if (rest.empty()) return 0;
  }
  if (rest.empty()) return usage_error("ROUTINE is missing");

  const std::string name = rest.front();
  const Routine routine = lib.find(name);
  if (!routine) {
    std::string known;
    for (const EntryRow &row : lib.rows()) known += std::string(known.empty() ? "" : ", ") + row.name;
    return usage_error("unknown routine " + named(name) + "; the library has: " + known);
  }

  refhost::Host host;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const int position = static_cast<int>(i - 1);
    const std::string at = "position " + std::to_string(position) + ": ";
    const auto [arg, error] = lend(rest[i], at, in_cp850(name, position));
    if (!error.empty()) return usage_error(error);
    if (arg.integer) {
      host.add_integer(*arg.integer);
      continue;
    }
    const std::size_t needs = arg.text.size() + 1;
    if (room && needs > static_cast<std::size_t>(*room))
      return usage_error(at + "the text takes " + refhost::bytes(needs) + " with its zero byte, more than --room " +
                         std::to_string(*room));
    host.add_text(arg.text, room ? static_cast<std::size_t>(*room) : std::max(TEXT_ROOM, needs));
  }
  if (tracing) host.on_operation = [&name](const refhost::Record &r) { trace(r, name); };

  const int32_t result = host.call(routine);
  std::cout << name << " -> " << result << '\n';
  if (host.result()) std::cout << "  [-1] " << *host.result() << '\n';
  for (int p = 0; p < static_cast<int>(host.size()); ++p)
    std::cout << "  [" << p << "] "
              << (host.item(p).is_text ? shown(host.text(p), in_cp850(name, p)) : std::to_string(host.integer(p)))
              << '\n';
  std::cout.flush();

  if (result == 1) std::cerr << "hostcall: " << host.why_failed() << hint(host) << '\n';
  bool overrun = false;
  for (int p = 0; p < static_cast<int>(host.size()); ++p) {
    const std::size_t n = host.overrun(p);
    if (n == 0) continue;
    overrun = true;
    std::cerr << "hostcall: position " << p << ": the routine wrote " << (n == refhost::GUARD_BYTES ? "at least " : "")
              << refhost::bytes(n) << " beyond the text's room of " << refhost::bytes(host.item(p).capacity)
              << " (--room lends more)\n";
  }
  return overrun ? OVERRUN : result;
}
