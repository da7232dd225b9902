// The yardstick for dif_dias: the difference of two serial day numbers.
#ifndef RUTINAS_BENCH_SERIAL_H
#define RUTINAS_BENCH_SERIAL_H

#include <cstdint>

// Days from 1 March of year 0 to a packed date of months 1 to 12, in the
// calendar where every fourth year is a leap year.
int32_t dias_desde_marzo(int32_t fecha);
// The days between two such packed dates, the earlier first.
int32_t dif_serial(int32_t primera, int32_t segunda);

#endif
