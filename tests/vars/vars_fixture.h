// Shared pieces of the variable, array and block tests: a pcode module of
// error-block helpers (record the error, then substitute a value or BREAK),
// and readers for the items the programs return.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/item.h"
#include "core/mem.h"
#include "core/symbols.h"
#include "support/xbtest.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace varstest {

// CATCHSUBST(v): the error block records ERRINFO(e) in the PUBLIC LASTERR and
// answers v (a substitution, or .T. = retry). CATCHBREAK(): records and
// BREAKs, so the nearest BEGIN SEQUENCE recovers. SETTO(@var, v) assigns
// through a reference.
inline const char* kErrKit = R"(
module ERRKIT
sym CATCHSUBST
sym CATCHBREAK
sym ERRINFO
sym SETTO
sym LASTERR
sym ANSWER
sym ERRORBLOCK native
sym GENCODE
sym SUBCODE
sym ARGS
sym DESCRIPTION
sym OPERATION
sym TRIES

proc ERRINFO
  locals E
  FRAME 1 0
  PUSHSYM GENCODE
  PUSHLOCAL E
  SEND 0
  PUSHSYM SUBCODE
  PUSHLOCAL E
  SEND 0
  PUSHSYM ARGS
  PUSHLOCAL E
  SEND 0
  PUSHSYM DESCRIPTION
  PUSHLOCAL E
  SEND 0
  PUSHSYM OPERATION
  PUSHLOCAL E
  SEND 0
  PUSHSYM TRIES
  PUSHLOCAL E
  SEND 0
  ARRAYGEN 6
  POPRETVAL
  ENDPROC
end

proc CATCHSUBST
  locals V
  FRAME 1 0
  PUSHSYM LASTERR
  PUSHSYM ANSWER
  MPUBLIC 2
  PUSHLOCAL V
  POPMEMVAR ANSWER
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    locals E
    FRAME 1 0
    PUSHSYMNIL ERRINFO
    PUSHLOCAL E
    FUNCTION 1
    POPMEMVAR LASTERR
    PUSHMEMVAR ANSWER
    ENDBLOCK
  }
  DO 1
  NIL
  POPRETVAL
  ENDPROC
end

proc CATCHBREAK
  PUSHSYM LASTERR
  MPUBLIC 1
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    locals E
    FRAME 1 0
    PUSHSYMNIL ERRINFO
    PUSHLOCAL E
    FUNCTION 1
    POPMEMVAR LASTERR
    PUSHMEMVAR LASTERR
    BREAK
    ENDBLOCK
  }
  DO 1
  NIL
  POPRETVAL
  ENDPROC
end

proc SETTO
  locals R V
  FRAME 2 0
  PUSHLOCAL V
  POPLOCAL R
  ENDPROC
end
)";

inline std::string Text(const Item& it) {
  if (!ItemIsString(&it)) return "<type " + std::to_string(it.type) + ">";
  return std::string(ItemStrText(&it), ItemStrLen(&it));
}

inline Item Elem(const Item& array, uint32_t i) {
  Item out;
  ItemSetNil(&out);
  EXPECT_EQ(array.type, IT_ARRAY);
  if (array.type == IT_ARRAY) {
    EXPECT_EQ(ArrayGetItem(&array, i, IM_ANY, &out), 1) << "element " << i;
  }
  return out;
}

inline int32_t Long(const Item& it) {
  EXPECT_TRUE(it.type == IT_INTEGER || it.type == IT_DOUBLE) << "type " << it.type;
  return ItemGetLong(&it);
}

// The memvar of a name as the running instance sees it (null: none visible).
inline Item* Memvar(xbtest::Program& p, const char* name) {
  DynSym* s = p.Sym(name);
  return s ? MemvarFind(s) : nullptr;
}

// What CATCHSUBST / CATCHBREAK recorded.
struct ErrRec {
  int32_t genCode = -1;
  int32_t subCode = -1;
  std::vector<Item> args;
  bool argsNil = true;
  std::string description, operation;
  int32_t tries = -1;
};

inline ErrRec LastErr(xbtest::Program& p) {
  ErrRec r;
  Item* e = Memvar(p, "LASTERR");
  if (!e || e->type != IT_ARRAY) {
    ADD_FAILURE() << "no error was recorded";
    return r;
  }
  r.genCode = Long(Elem(*e, 1));
  r.subCode = Long(Elem(*e, 2));
  Item args = Elem(*e, 3);
  r.argsNil = args.type == IT_NIL;
  if (args.type == IT_ARRAY)
    for (uint32_t i = 1; i <= ArrayLength(&args); ++i) r.args.push_back(Elem(args, i));
  r.description = Text(Elem(*e, 4));
  r.operation = Text(Elem(*e, 5));
  r.tries = Long(Elem(*e, 6));
  return r;
}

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
