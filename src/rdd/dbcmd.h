// What the xBase database commands share: naming a work area by an item (a
// number, digits in a string or an alias), as DBPICKAREA, DBSETRELATION and
// any later command that takes an area do it.
// Layer: rdd (the definition calls core/ for symbols and errors/ for the
// missing-alias error).
#pragma once
#include <cstdint>

#include "core/item.h"

// AreaFromItem's answer when the missing-alias error asked to unwind (the
// call status is then the unwinding status too).
constexpr uint16_t kAreaUnwind = 0xFFFF;

// The area number an item names:
//   - a number: its low 16 bits;
//   - a string: leading blanks skipped, then its leading digits read as a
//     decimal number, or, when it does not begin with a digit, an alias:
//     "No existe el alias" is raised (retry allowed) while the alias is bound
//     to no area, so an error handler may open a table under that alias and
//     retry;
//   - any other type (or no item): 0.
// A number of 256 or more gives 0 (the lowest free area, for a selection).
uint16_t AreaFromItem(const Item* it);
