#include <atomic>
#include <cstdio>

#include "loader.h"

// Where the library comes from is the platform's loader (loader_platform.cpp);
// the rows of the table are read here.
namespace refhost {

namespace {

// The tables of the libraries loaded so far, for the names of their routines,
// each kept as long as the process lives: a list that only grows at its
// head, lock-free, as the 32-bit Windows build's C++ runtime has no
// std::mutex.
struct Loaded {
  const EntryRow *table;
  const Loaded *next;
};
std::atomic<const Loaded *> loaded{nullptr};

}  // namespace

void remember_table(const EntryRow *table) {
  const Loaded *head = loaded.load();
  for (const Loaded *l = head; l; l = l->next)
    if (l->table == table) return;  // loaded again: the loader handed back the same library
  Loaded *node = new Loaded{table, head};
  while (!loaded.compare_exchange_weak(node->next, node)) {
  }
}

std::string routine_name(Routine routine) {
  for (const Loaded *l = loaded.load(); l; l = l->next)
    for (const EntryRow *row = l->table; row->name; ++row)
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
