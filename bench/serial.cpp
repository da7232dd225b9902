// In its own file, so that the compiler cannot fold it into the benchmark
// loop any more than it can fold the library's calls.
#include "serial.h"

// Howard Hinnant's days_from_civil with the leap rule reduced to every fourth
// year: the year starts in March, so that the leap day ends it, and the days
// before a month of that year, March being 0, are (153 * m + 2) / 5.  An era
// of four years holds 1461 days.
int32_t dias_desde_marzo(int32_t fecha) {
  const int32_t d = fecha % 100, m = fecha / 100 % 100;
  const int32_t y = fecha / 10000 - (m <= 2);
  const int32_t era = (y >= 0 ? y : y - 3) / 4;
  const int32_t yoe = y - era * 4;                                     // 0 to 3
  const int32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // 0 to 365
  return era * 1461 + yoe * 365 + doy;
}

int32_t dif_serial(int32_t primera, int32_t segunda) { return dias_desde_marzo(segunda) - dias_desde_marzo(primera); }
