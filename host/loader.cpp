#include <algorithm>
#include <cstdio>

#include "loader.h"

// Where the library comes from is the platform's loader (loader_platform.cpp);
// the rows of the table are read here.
namespace refhost {

namespace {

// The tables of the libraries loaded so far, for the names of their routines
// in the line of the stack check.  A library is never unloaded, so each
// table lives as long as the process.  Libraries are loaded one at a time,
// as hostcall and the tests load them.
std::vector<const EntryRow *> &tables() {
  static std::vector<const EntryRow *> loaded;
  return loaded;
}

}  // namespace

void remember_table(const EntryRow *table) {
  if (std::find(tables().begin(), tables().end(), table) == tables().end()) tables().push_back(table);
}

std::string routine_name(Routine routine) {
  for (const EntryRow *table : tables())
    for (const EntryRow *row = table; row->name; ++row)
      if (row->routine == routine) return row->name;
  char address[32];
  std::snprintf(address, sizeof address, "%p", reinterpret_cast<void *>(routine));
  return std::string("the routine at ") + address + ", in no table loaded";
}

std::vector<EntryRow> Library::rows() const {
  std::vector<EntryRow> rows;
  for (const EntryRow *row = table; row && row->name; ++row) rows.push_back(*row);
  return rows;
}

Routine Library::find(const std::string &name) const {
  for (const EntryRow &row : rows())
    if (name == row.name) return row.routine;
  return nullptr;
}

}  // namespace refhost
