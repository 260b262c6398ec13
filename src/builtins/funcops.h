// The general function opcodes (builtins/funcops.cpp): the screen position
// they keep. BuiltinsInstallOps (vm/vm.h) fills the function opcode table and
// puts the position back to 0, 0 for a new run-time instance.
#pragma once
#include <cstdint>

#include "vm/operators.h"

// Current screen row and column (SETPOS, ROW(), COL()).
extern uint16_t g_screenRow;
extern uint16_t g_screenCol;

// The general path of %, MIN and MAX (see VmOperatorGeneral in
// vm/operators.h); null for any other opcode.
OpGeneralPath BuiltinsOpGeneral(uint8_t opcode);
