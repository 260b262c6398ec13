// The database layer's start and stop events: the start event creates the
// table of work areas, the stop event closes every area and frees the table.
// The drivers register themselves on this later; until then no area can be
// open, so the stop event has nothing to close.
#include <cstdint>

#include "errors/errors.h"
#include "rdd/area.h"

void RddEvent(uint32_t event) {
  if (event == EV_START) {
    if (!AreaTableStarted()) AreaTableStart();
  } else if (event == EV_STOP) {
    if (AreaTableStarted()) AreaTableStop();
  }
}
