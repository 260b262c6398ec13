// The DBFNTX driver's method table: the DBF table with the index driver's
// own entries laid over it. Layer: dbf / ntx.
#pragma once
#include "rdd/area.h"

// DBFNTX's parent copy: the DBF table as it was when DBFNTX's table was
// built. The index methods call DBF's implementation through it.
extern AreaMethod g_ntxSuper[kAreaMethods];

// Fills the positions the index driver implements (own starts all null;
// the positions left null come from DBF).
void NtxOwnMethods(AreaMethod* own);
