// hostcall's options, each stated once, a row a line:
//   OPTION(NAME, VALUE, MISSING, HELP)
// VALUE names the option's value in the usage line and the help, "" for a
// flag; MISSING is what a usage error says is missing when the value is.
// hostcall reads its command line, and writes its usage line and its help,
// from these rows (include this file with OPTION defined), and
// cmake/run-options.sh reads from them which options take a value.  --win32
// is ./run's own: hostcall shows it only under ./run, and there refuses a
// second one.  RUTINAS_DEFAULT_LIBRARY is the includer's.
OPTION("--win32", "", "", "call the shipped 32-bit Windows DLL instead: the win32 build's rutinas.dll and hostcall.exe, under 32-bit Wine in the emulated PC")
OPTION("--library", "PATH", "a path", "the library to load instead of " RUTINAS_DEFAULT_LIBRARY)
OPTION("--trace", "", "", "print each host operation as it happens")
OPTION("--list", "", "", "print the rows of RM_EntryPoints")
OPTION("--room", "N", "a number of bytes", "the room in bytes of every text argument, zero byte included")
