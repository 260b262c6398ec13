// The error-recording kit of the in-process tests: a pcode module whose
// error block records each error it sees and answers a chosen value (or
// breaks out), and the C++ view of what it recorded. A test links it after
// its own modules:  Program p{{kMine, xbtest::kErrKit}};
//
//   ERRREC(e)  the error's fields as an array, in the order of ErrSeen's
//              elements below
//   CATCH(v)   installs the recording block: the PUBLIC LASTERR := ERRREC(e),
//              ERRCOUNT counts the errors (set to 0 here), EVLOG starts as ""
//              for blocks that log; the block answers v (a substitution, or
//              .T. = retry), or BREAKs with the record when v is NIL, so the
//              nearest BEGIN SEQUENCE recovers and a failing method returns
//              the unwinding status
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/item.h"
#include "core/symbols.h"
#include "support/xbtest.h"
#include "vm/variables.h"

namespace xbtest {

inline const char* kErrKit = R"(
module ERRKIT
sym ERRREC
sym CATCH
sym LASTERR
sym ANSWER
sym ERRCOUNT
sym EVLOG
sym ERRORBLOCK native
sym GENCODE
sym SUBCODE
sym SUBSYSTEM
sym DESCRIPTION
sym OPERATION
sym OSCODE
sym FILENAME
sym CANDEFAULT
sym CANRETRY
sym TRIES
sym ARGS

proc ERRREC
  locals E
  FRAME 1 0
  PUSHSYM GENCODE
  PUSHLOCAL E
  SEND 0
  PUSHSYM SUBCODE
  PUSHLOCAL E
  SEND 0
  PUSHSYM SUBSYSTEM
  PUSHLOCAL E
  SEND 0
  PUSHSYM DESCRIPTION
  PUSHLOCAL E
  SEND 0
  PUSHSYM OPERATION
  PUSHLOCAL E
  SEND 0
  PUSHSYM OSCODE
  PUSHLOCAL E
  SEND 0
  PUSHSYM FILENAME
  PUSHLOCAL E
  SEND 0
  PUSHSYM CANDEFAULT
  PUSHLOCAL E
  SEND 0
  PUSHSYM CANRETRY
  PUSHLOCAL E
  SEND 0
  PUSHSYM TRIES
  PUSHLOCAL E
  SEND 0
  PUSHSYM ARGS
  PUSHLOCAL E
  SEND 0
  ARRAYGEN 11
  POPRETVAL
  ENDPROC
end

proc CATCH
  locals V
  FRAME 1 0
  PUSHSYM LASTERR
  PUSHSYM ANSWER
  PUSHSYM ERRCOUNT
  PUSHSYM EVLOG
  MPUBLIC 4
  PUSHLOCAL V
  POPMEMVAR ANSWER
  ZERO
  POPMEMVAR ERRCOUNT
  PUSHSTR ""
  POPMEMVAR EVLOG
  PUSHSYMNIL ERRORBLOCK
  PUSHBLOCK {
    locals E
    FRAME 1 0
    PUSHSYMNIL ERRREC
    PUSHLOCAL E
    FUNCTION 1
    POPMEMVAR LASTERR
    PUSHMEMVAR ERRCOUNT
    ONE
    PLUS
    POPMEMVAR ERRCOUNT
    PUSHMEMVAR ANSWER
    NIL
    EXACTEQ
    JUMPFALSE answer
    PUSHMEMVAR LASTERR
    BREAK
  answer:
    PUSHMEMVAR ANSWER
    ENDBLOCK
  }
  DO 1
  NIL
  POPRETVAL
  ENDPROC
end
)";

// The text of a string item; "<type N>" for any other item.
inline std::string TextOf(const Item& it) {
  if (!ItemIsString(&it)) return "<type " + std::to_string(it.type) + ">";
  return std::string(ItemStrText(&it), ItemStrLen(&it));
}

// Element i (1-based) of an array item; NIL, and a failure, when there is none.
inline Item Elem(const Item& array, uint32_t i) {
  Item out;
  ItemSetNil(&out);
  EXPECT_EQ(array.type, IT_ARRAY);
  if (array.type == IT_ARRAY) {
    EXPECT_EQ(ArrayGetItem(&array, i, IM_ANY, &out), 1) << "element " << i;
  }
  return out;
}

// A number item as a long (integer or double); a failure for other types.
inline int32_t Long(const Item& it) {
  EXPECT_TRUE(it.type == IT_INTEGER || it.type == IT_DOUBLE) << "type " << it.type;
  return ItemGetLong(&it);
}

// The memvar of a name as the running instance sees it (null: none visible).
inline Item* Memvar(Program& p, const char* name) {
  DynSym* s = p.Sym(name);
  return s ? MemvarFind(s) : nullptr;
}

// What the kit's block recorded last (ERRREC's elements, in order).
struct ErrSeen {
  int32_t genCode = -1, subCode = -1;
  std::string subsystem, description, operation;
  int32_t osCode = -1;
  std::string filename;
  bool canDefault = false, canRetry = false;
  int32_t tries = -1;
  bool argsNil = true;  // the error had no argument array
  std::vector<Item> args;
};

// Whether the block has recorded an error since LASTERR was last cleared.
inline bool ErrRecorded(Program& p) {
  Item* e = Memvar(p, "LASTERR");
  return e && e->type == IT_ARRAY;
}

// The error recorded last. With nothing recorded the fields keep their
// defaults (-1, empty), and when expected is true that is a failure.
inline ErrSeen LastErr(Program& p, bool expected = true) {
  ErrSeen r;
  if (!ErrRecorded(p)) {
    if (expected) ADD_FAILURE() << "no error was recorded";
    return r;
  }
  const Item& e = *Memvar(p, "LASTERR");
  r.genCode = Long(Elem(e, 1));
  r.subCode = Long(Elem(e, 2));
  r.subsystem = TextOf(Elem(e, 3));
  r.description = TextOf(Elem(e, 4));
  r.operation = TextOf(Elem(e, 5));
  r.osCode = Long(Elem(e, 6));
  r.filename = TextOf(Elem(e, 7));
  r.canDefault = Elem(e, 8).i != 0;
  r.canRetry = Elem(e, 9).i != 0;
  r.tries = Long(Elem(e, 10));
  Item args = Elem(e, 11);
  r.argsNil = args.type == IT_NIL;
  if (args.type == IT_ARRAY)
    for (uint32_t i = 1; i <= ArrayLength(&args); ++i) r.args.push_back(Elem(args, i));
  return r;
}

// Forgets the error recorded last (LASTERR := NIL) and, when the kit's block
// counts, the count.
inline void ErrClear(Program& p) {
  if (Item* e = Memvar(p, "LASTERR")) ItemSetNil(e);
  if (Item* n = Memvar(p, "ERRCOUNT")) ItemSetLong(n, 0);
}

}  // namespace xbtest
