#include "loader.h"

// Where the library comes from is the other half of the loader: the platform's
// (loader_platform.cpp) or the PE test host's (loader_pe.cpp), whichever the
// build compiles; the rows of the table are read alike.
namespace refhost {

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
