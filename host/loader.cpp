#include <algorithm>
#include <atomic>
#include <cstdio>

#include "loader.h"

// Where the library comes from is the platform's loader (loader_platform.cpp);
// the rows of the table are read here.
namespace refhost {

namespace {

// The tables of the libraries loaded so far, for the names of their routines:
// a few, and never forgotten.  Lock-free, as the 32-bit Windows build's C++
// runtime has no std::mutex.
constexpr int MAX_TABLES = 16;
std::atomic<const EntryRow *> loaded[MAX_TABLES];
std::atomic<int> tables_loaded{0};

}  // namespace

void remember_table(const EntryRow *table) {
  const int slot = tables_loaded.fetch_add(1);
  if (slot < MAX_TABLES) loaded[slot].store(table);
}

std::string routine_name(Routine routine) {
  for (int i = 0; i < std::min(tables_loaded.load(), MAX_TABLES); ++i)
    if (const EntryRow *table = loaded[i].load())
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
