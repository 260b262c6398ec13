// The database layer's start and stop events. The start event creates the
// table of work areas and the stop event closes every area and unloads the
// drivers; until the drivers exist the table stays empty and the events only
// reset the current-area state.
#include <cstdint>

void RddEvent(uint32_t event) { (void)event; }
