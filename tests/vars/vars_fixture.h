// Shared pieces of the variable, array and block tests: a pcode module with
// an assignment through a reference, the error-recording kit and the item
// readers of support/errkit.h, and a block evaluator.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/item.h"
#include "core/mem.h"
#include "core/symbols.h"
#include "support/errkit.h"
#include "support/xbtest.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace varstest {

// SETTO(@var, v) assigns through a reference. The errors are recorded by
// the kit of support/errkit.h, linked after it.
inline const char* kVarsKit = R"(
module VARKIT
sym SETTO

proc SETTO
  locals R V
  FRAME 2 0
  PUSHLOCAL V
  POPLOCAL R
  ENDPROC
end
)";

using xbtest::Elem;
using xbtest::ErrSeen;
using xbtest::LastErr;
using xbtest::Long;
using xbtest::Memvar;
using xbtest::TextOf;

// Evaluates a block item with the given arguments; the result is left in the
// return item and copied out.
inline Item Eval(const Item& block, std::vector<Item> args = {}) {
  DynSym* evalSym = SymbolFind("EVAL");
  EXPECT_NE(evalSym, nullptr);
  PushSymbol(evalSym);
  StackPushCopy(&block);
  for (const Item& a : args) StackPushCopy(&a);
  BlockCall(uint16_t(args.size()));
  Item r = *RETURN_ITEM;
  ItemSetNil(RETURN_ITEM);
  return r;
}

}  // namespace varstest
