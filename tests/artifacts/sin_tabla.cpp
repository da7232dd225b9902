// A library that loads and exports no RM_EntryPoints: hostcall_cases.sh
// holds what hostcall says of it.
extern "C" __attribute__((visibility("default"))) int sin_tabla() { return 0; }
