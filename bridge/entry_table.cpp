#include "rutinas_exports.h"

// Constant-initialised and never written: nothing runs at load to build it.
// The rows of routines still to come stay zero until they exist; a host walks
// the table up to the first row whose name is null.
extern "C" constinit const EntryRow RM_EntryPoints[RM_ENTRY_ROWS] = {
    {"RMDLLfecha_val", RMDLLfecha_val, "RMDLLfecha_val"},
    {nullptr, nullptr, nullptr},
};
