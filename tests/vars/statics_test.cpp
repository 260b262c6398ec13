// Statics: one block of cells per module, selected on procedure entry,
// restored after calls, and carried by blocks into other modules.
#include <gtest/gtest.h>

#include <cstring>

#include "vm/vm.h"
#include "vars_fixture.h"

using namespace varstest;
using xbtest::Int;
using xbtest::Program;

namespace {

const char* kModA = R"(
module SA
statics 1 S
sym SA_SET
sym SA_GET
sym SA_BLOCK

proc SA_SET
  locals V
  FRAME 1 0
  PUSHLOCAL V
  POPSTATIC S
  ENDPROC
end

proc SA_GET
  PUSHSTATIC S
  POPRETVAL
  ENDPROC
end

; {|v| IF v != NIL: S := v; S}
proc SA_BLOCK
  PUSHBLOCK {
    locals V
    FRAME 1 0
    PUSHLOCAL V
    NIL
    EXACTEQ
    JUMPTRUE keep
    PUSHLOCAL V
    POPSTATIC S
  keep:
    PUSHSTATIC S
    ENDBLOCK
  }
  POPRETVAL
  ENDPROC
end
)";

const char* kModB = R"(
module SB
statics 2 T U
sym SB_SET
sym SB_GET
sym SB_EVALA
sym SB_REF
sym SA_BLOCK
sym SETTO
sym EVAL

proc SB_SET
  locals V
  FRAME 1 0
  PUSHLOCAL V
  POPSTATIC T
  ENDPROC
end

proc SB_GET
  PUSHSTATIC T
  POPRETVAL
  ENDPROC
end

; {A's block evaluated here, then B's own T: the statics base came back}
proc SB_EVALA
  locals V BLK
  FRAME 1 1
  PUSHSYMNIL SA_BLOCK
  FUNCTION 0
  POPLOCAL BLK
  PUSHSYM EVAL
  PUSHLOCAL BLK
  PUSHLOCAL V
  EVAL 1
  PUSHSTATIC T
  ARRAYGEN 2
  POPRETVAL
  ENDPROC
end

; SETTO(@U, 77), then U.
proc SB_REF
  PUSHSYMNIL SETTO
  PUSHSTATICREF U
  PUSHINT 77
  DO 2
  PUSHSTATIC U
  POPRETVAL
  ENDPROC
end
)";

class Statics : public ::testing::Test {
 protected:
  Program p{{kModA, kModB, kVarsKit, xbtest::kErrKit}};
  void SetUp() override {
    ASSERT_TRUE(p.assembled()) << p.asmErrors;
    p.RunInits();
  }
};

TEST_F(Statics, EachModuleHasItsOwnBlock) {
  // Before any assignment the statics are NIL.
  EXPECT_EQ(p.Call("SA_GET").type, IT_NIL);
  EXPECT_EQ(p.Call("SB_GET").type, IT_NIL);
  p.Call("SA_SET", {Int(1)});
  p.Call("SB_SET", {Int(2)});
  EXPECT_EQ(Long(p.Call("SA_GET")), 1);
  EXPECT_EQ(Long(p.Call("SB_GET")), 2);
}

TEST_F(Statics, BlockFromAnotherModuleSeesItsCreatorsStatics) {
  p.Call("SA_SET", {Int(1)});
  p.Call("SB_SET", {Int(2)});
  Item r = p.Call("SB_EVALA", {xbtest::Nil()});
  ASSERT_EQ(r.type, IT_ARRAY);
  EXPECT_EQ(Long(Elem(r, 1)), 1) << "A's static through A's block";
  EXPECT_EQ(Long(Elem(r, 2)), 2) << "B's statics selected again after the evaluation";
  // Assigning through the block writes A's static, not B's.
  r = p.Call("SB_EVALA", {Int(5)});
  EXPECT_EQ(Long(Elem(r, 1)), 5);
  EXPECT_EQ(Long(Elem(r, 2)), 2);
  EXPECT_EQ(Long(p.Call("SA_GET")), 5);
  EXPECT_EQ(Long(p.Call("SB_GET")), 2);
}

TEST_F(Statics, ReferenceToAStatic) {
  EXPECT_EQ(Long(p.Call("SB_REF")), 77);
  EXPECT_EQ(p.Call("SB_GET").type, IT_NIL) << "U is static 2; T is untouched";
}

// The STATICS$ record of module m (link order) and its dynamic symbol.
DynSym* StaticsSym(Program& p, size_t m) {
  std::vector<uint32_t> bases = p.ModuleBases();
  ModSym* region = p.Region();
  uint32_t end = m + 1 < bases.size() ? bases[m + 1] : p.RegionCount() - 1;
  for (uint32_t slot = bases[m] + 1; slot < end; ++slot)
    if (strcmp(region[slot].name, "STATICS$") == 0) return region[slot].dsym;
  return nullptr;
}

TEST_F(Statics, OffsetsAreKeptInTheModuleSymbols) {
  // Each module's STATICS$ carved its cells below the cells top and noted the
  // offset of its static 1 in its own symbol: A has 1 static, B 2.
  DynSym* a = StaticsSym(p, 0);
  DynSym* b = StaticsSym(p, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a, b);
  p.Call("SA_SET", {Int(1)});
  p.Call("SB_SET", {Int(2)});
  Item* sa = g_cellsTop - a->area;
  Item* sb = g_cellsTop - b->area;
  EXPECT_EQ(Long(*sa), 1);
  EXPECT_EQ(Long(*sb), 2);
  // The later INIT carved lower: the blocks are adjacent and do not overlap.
  EXPECT_TRUE((sa - sb == 2) || (sb - sa == 1)) << a->area << " " << b->area;
}

}  // namespace
