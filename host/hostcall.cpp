// hostcall: calls one routine of the library through the reference host and
// shows what the host holds afterwards.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "loader.h"
#include "refhost.h"
#include "texto.h"

namespace {

constexpr int USAGE_ERROR = 2;
constexpr std::size_t TEXT_ROOM = 256;

const char USAGE[] =
    "usage: hostcall [--library PATH] [--trace] [--list] ROUTINE ARG...\n"
    "  An ARG that reads as a 32-bit integer is lent as an integer item, any other\n"
    "  as a text item with at least 256 bytes of room.  The exit status is the\n"
    "  routine's result code (0 or 1), or 2 for a usage error.\n";

int fail(const std::string &message) {
  std::cerr << "hostcall: " << message << '\n';
  return USAGE_ERROR;
}

bool looks_numeric(const std::string &s) {
  std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

std::string quoted(const std::string &cp850) { return '"' + refhost::cp850_to_utf8(cp850) + '"'; }

void trace(const refhost::Record &r) {
  std::cout << "  " << refhost::op_name(r.op);
  char buf[64];
  switch (r.op) {
    case refhost::Op::BeginCall:
    case refhost::Op::EndCall:
      break;
    case refhost::Op::GetIntegerArg:
    case refhost::Op::PutIntegerArg:
      std::snprintf(buf, sizeof buf, " [%d] flags 0x%X size %u", r.position(), r.flags(),
                    static_cast<unsigned>(r.args.back()));
      std::cout << buf;
      break;
    case refhost::Op::GetStringArg:
    case refhost::Op::PutStringArg:
      std::snprintf(buf, sizeof buf, " [%d] flags 0x%X", r.position(), r.flags());
      std::cout << buf;
      break;
  }
  std::cout << " -> " << (r.ok ? "ok" : "failed");
  if (r.ok && (r.op == refhost::Op::GetIntegerArg || r.op == refhost::Op::PutIntegerArg))
    std::cout << " (" << r.value << ')';
  if (r.ok && r.op == refhost::Op::PutStringArg) std::cout << " (" << quoted(r.text) << ')';
  std::cout << '\n';
}

}  // namespace

int main(int argc, char **argv) {
  std::string library_path = refhost::default_library_path();
  bool tracing = false, listing = false;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string opt = argv[i];
    if (opt == "--trace") tracing = true;
    else if (opt == "--list") listing = true;
    else if (opt == "--help") { std::cout << USAGE; return 0; }
    else if (opt == "--library" && i + 1 < argc) library_path = argv[++i];
    else if (opt.rfind("--library=", 0) == 0) library_path = opt.substr(10);
    else return fail("unknown option '" + opt + "'\n" + USAGE);
  }

  const refhost::Library lib = refhost::load_library(library_path);
  if (!lib.loaded()) return fail(lib.error);

  if (listing) {
    const auto rows = lib.rows();
    for (std::size_t r = 0; r < rows.size(); ++r) std::cout << "  [" << r << "] " << rows[r].name << '\n';
    if (i == argc) return 0;
  }
  if (i == argc) return fail(std::string("no routine named\n") + USAGE);

  const std::string name = argv[i++];
  const Routine routine = lib.find(name);
  if (!routine) {
    std::string known;
    for (const EntryRow &row : lib.rows()) known += std::string(known.empty() ? "" : ", ") + row.name;
    return fail("unknown routine '" + name + "'; the library has: " + known);
  }

  refhost::Host host;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (looks_numeric(arg)) {
      int32_t value = 0;
      const char *first = arg.data() + (arg[0] == '+' ? 1 : 0);
      const auto [end, ec] = std::from_chars(first, arg.data() + arg.size(), value);
      if (ec != std::errc() || end != arg.data() + arg.size())
        return fail("argument '" + arg + "' is not a 32-bit integer");
      host.add_integer(value);
    } else {
      host.add_text(arg, std::max(TEXT_ROOM, arg.size() + 1));
    }
  }
  if (tracing) host.on_operation = trace;

  const int32_t result = host.call(routine);
  std::cout << name << " -> " << result << '\n';
  if (host.result()) std::cout << "  [-1] " << *host.result() << '\n';
  for (std::size_t p = 0; p < host.size(); ++p) {
    const int pos = static_cast<int>(p);
    std::cout << "  [" << pos << "] "
              << (host.item(pos).is_text ? quoted(host.text(pos)) : std::to_string(host.integer(pos)))
              << '\n';
  }
  if (!host.guards_intact()) std::cout << "  warning: a text was written beyond its room\n";
  return result;
}
