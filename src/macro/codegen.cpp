// Macro code generator: expression trees into pcode whose name operands are
// dynamic-symbol addresses (the four-byte forms), and MacroCompile, which ties
// lexer, parser and generator together (the reserved functions: reserved.cpp).
// Layer: macro (calls core/ for symbols and memory, errors/ for the device).
#include <cstdio>
#include <cstring>

#include "core/mem.h"
#include "core/symbols.h"
#include "errors/errors.h"
#include "macro/macro_internal.h"
#include "vm/opcodes.h"

// ---- code buffer -------------------------------------------------------------------

namespace {

// Code longer than 16 bits cannot be handed back; the buffer marks that.
constexpr uint32_t kCodeMax = 0xFFFF;

// Null outside a codeblock. GenBlock sets and restores it around a block's expressions, so only
// the parameters of the innermost block are found.
MacroNode* s_block;       // the codeblock whose parameters names are looked up in
// Stays set once Byte has refused a byte; only MacroCompile clears it. Generators may go on
// emitting, but must test it before they patch bytes written earlier.
bool s_tooLong;

void Byte(MacroCode* c, uint8_t b) {
  if (c->length >= kCodeMax) {
    s_tooLong = true;
    return;
  }
  // Capacity runs 64, 128 and so on up to 65536. The realloc can move the buffer, so callers keep
  // offsets into the code, never pointers.
  if (c->length == c->capacity) {
    c->capacity = c->capacity ? c->capacity * 2 : 64;
    c->bytes = static_cast<uint8_t*>(MemRealloc(c->bytes, c->capacity));
  }
  c->bytes[c->length++] = b;
}

void U16(MacroCode* c, uint16_t v) {
  // Low byte first: 0x1234 is stored as 34 12. The places that patch lengths and jumps by hand
  // keep the same order.
  Byte(c, uint8_t(v));
  Byte(c, uint8_t(v >> 8));
}

void OpU16(MacroCode* c, uint8_t op, uint16_t v) {
  Byte(c, op);
  U16(c, v);
}

void OpSym(MacroCode* c, uint8_t op, const char* name) {
  // The symbol is created during compilation, so it exists even if the text is refused later. The
  // code holds its address, low byte first, and is valid only while the symbol stays there.
  DynSym* sym = SymbolFindOrCreate(name);
  uint32_t a = uint32_t(reinterpret_cast<uintptr_t>(sym));
  Byte(c, op);
  for (int i = 0; i < 4; ++i) Byte(c, uint8_t(a >> (8 * i)));
}

void PushStr(MacroCode* c, const char* text) {
  uint32_t len = uint32_t(strlen(text));
  Byte(c, OP_PUSHSTR);
  // The length takes one byte and leaves out the closing NUL, so the text may have at most 255
  // characters. "AB" becomes the opcode, 2, 'A', 'B', 0.
  Byte(c, uint8_t(len));
  for (uint32_t i = 0; i < len; ++i) Byte(c, uint8_t(text[i]));
  Byte(c, 0);
}

// Parameter number (1-based) of name in the codeblock being compiled, or 0.
uint16_t LocalOf(const char* name) {
  if (!s_block) return 0;
  MacroList* params = s_block->list;
  // The first match wins, and 57 characters are significant: a 57-character name matches a longer
  // parameter that starts with it, while a name of 58 or more never matches. Counting from 1
  // leaves 0 free for "not a parameter".
  for (uint16_t i = 0; i < params->count; ++i)
    if (strncmp(static_cast<char*>(params->items[i]), name, 57) == 0 && strlen(name) <= 57) return uint16_t(i + 1);
  return 0;
}

// Integer literal below 10000 (the ARRAYGETN / ARRAYPUTN forms).
bool SmallInt(const MacroNode* n, uint16_t* k) {
  // When the result is false, k is left unset. The alias generators use the same test to recognise
  // a work area given by number.
  switch (n->kind) {
    case NK_ZERO: *k = 0; return true;
    case NK_ONE: *k = 1; return true;
    case NK_WORD: *k = n->value; return true;
    default: return false;
  }
}

bool NameIs(const MacroNode* n, const char* const* names) {
  if (n->kind != NK_NAME) return false;
  for (; *names; ++names)
    if (strcmp(n->text, *names) == 0) return true;
  return false;
}

const char* const kMemvarAliases[] = {"M", "MEMV", "MEMVA", "MEMVAR", nullptr};
const char* const kFieldAliases[] = {"_FIE", "_FIEL", "_FIELD", "FIEL", "FIELD", nullptr};
// Store targets know only these spellings. MEMVAR as the alias of a target therefore passes as an
// ordinary work-area name, although value mode reads it as the memvar alias.
const char* const kMemvarAliasExact[] = {"M", nullptr};
const char* const kFieldAliasExact[] = {"_FIELD", "FIELD", nullptr};

// Returns 0 on success and nonzero when the node cannot be compiled. Bytes emitted before a
// failure stay in the buffer, and MacroCompile throws the whole buffer away.
int Gen(MacroCode* c, MacroNode* n);

// Leaves every element's value on the stack, the first one lowest, as calls and array literals
// need them.
int GenList(MacroCode* c, MacroList* l) {
  for (uint16_t i = 0; i < l->count; ++i)
    if (Gen(c, static_cast<MacroNode*>(l->items[i]))) return 1;
  return 0;
}

int GenListPopped(MacroCode* c, MacroList* l) {
  for (uint16_t i = 0; i < l->count; ++i) {
    // The POP comes before each element but the first, so only the last value survives: three
    // expressions get two POPs. An empty list emits nothing.
    if (i) Byte(c, OP_POP);
    if (Gen(c, static_cast<MacroNode*>(l->items[i]))) return 1;
  }
  return 0;
}

// Replaces the array on top by its element. A failure is only noted in fail, which callers test
// after their loop over the indexes.
void GenIndexGet(MacroCode* c, MacroNode* index, int* fail) {
  uint16_t k;
  if (SmallInt(index, &k)) {
    OpU16(c, OP_ARRAYGETN, k);
  } else {
    if (Gen(c, index)) *fail = 1;
    Byte(c, OP_ARRAYGET);
  }
}

int GenString(MacroCode* c, MacroNode* n) {
  uint32_t len = uint32_t(strlen(n->text));
  if (len <= 255) {
    PushStr(c, n->text);
    if (n->flag1) Byte(c, OP_MACROVALUE);
    else if (n->flag2) Byte(c, OP_MACROTEXT);
    return 0;
  }
  // A long literal is pushed in pieces and joined at run time: 600 characters become pieces of
  // 255, 255 and 90, with a PLUS after the second and after the third.
  for (uint32_t at = 0; at < len; at += 255) {
    uint32_t piece = len - at > 255 ? 255 : len - at;
    Byte(c, OP_PUSHSTR);
    Byte(c, uint8_t(piece));
    for (uint32_t i = 0; i < piece; ++i) Byte(c, uint8_t(n->text[at + i]));
    Byte(c, 0);
    if (at) Byte(c, OP_PLUS);
  }
  return 0;
}

int GenBlock(MacroCode* c, MacroNode* n) {
  Byte(c, OP_PUSHBLOCK);
  // The block's length is known only at the end, so two zero bytes hold its place. It counts from
  // behind this field up to and including ENDBLOCK.
  uint32_t lenAt = c->length;
  U16(c, 0);
  uint32_t start = c->length;
  if (n->list->count) {
    Byte(c, OP_FRAME);
    Byte(c, uint8_t(n->list->count));
    Byte(c, 0);
  }
  // Blocks can nest, so the outer block is put back afterwards, also when the generation failed.
  MacroNode* saved = s_block;
  s_block = n;
  int fail = GenListPopped(c, n->list2);
  s_block = saved;
  Byte(c, OP_ENDBLOCK);
  // After an overflow the bytes at lenAt may never have been stored, so nothing may be patched
  // then.
  if (fail || s_tooLong) return 1;
  uint32_t len = c->length - start;
  c->bytes[lenAt] = uint8_t(len);
  c->bytes[lenAt + 1] = uint8_t(len >> 8);
  return 0;
}

int GenCall(MacroCode* c, MacroNode* n) {
  uint16_t argc = n->list->count;
  if (n->extra) {
    if (n->extra == OP_EVAL) {
      // The frame's symbol item, below the block that lands in the self slot.
      OpSym(c, OP_PUSHSYMD, "EVAL");
      if (GenList(c, n->list)) return 1;
      // The block is the first argument and is not counted: EVAL(b, 1, 2) has argc 3 and the
      // operand 2.
      OpU16(c, OP_EVAL, uint16_t(argc - 1));
      return 0;
    }
    if (GenList(c, n->list)) return 1;
    Byte(c, uint8_t(n->extra));
    return 0;
  }
  // IF and IIF compile to jumps, so only the chosen branch runs. A name written after "&" or
  // holding one is not treated this way and becomes a function call.
  if (!n->prefix && !n->flag1 && (strcmp(n->text, "IF") == 0 || strcmp(n->text, "IIF") == 0)) {
    if (argc != 3) return 1;
    MacroNode** a = reinterpret_cast<MacroNode**>(n->list->items);
    if (Gen(c, a[0])) return 1;
    Byte(c, OP_JUMPFALSE);
    uint32_t jf = c->length;
    U16(c, 0);
    uint32_t thenStart = c->length;
    if (Gen(c, a[1])) return 1;
    Byte(c, OP_JUMP);
    uint32_t j = c->length;
    U16(c, 0);
    uint32_t elseStart = c->length;
    if (Gen(c, a[2])) return 1;
    if (s_tooLong) return 1;
    // Distances count from the byte behind the jump's own operand. For IF(x, 1, 0) the then-part
    // is one byte plus the three of JUMP, so thenLen is 4, and elseLen is 1.
    uint32_t thenLen = elseStart - thenStart;  // the then-part and its JUMP
    uint32_t elseLen = c->length - elseStart;
    // Jump distances are signed 16 bits: a branch that does not fit makes the
    // text refused (it would wrap into a backward jump).
    if (thenLen > 32767 || elseLen > 32767) return 1;
    c->bytes[jf] = uint8_t(thenLen);
    c->bytes[jf + 1] = uint8_t(thenLen >> 8);
    c->bytes[j] = uint8_t(elseLen);
    c->bytes[j + 1] = uint8_t(elseLen >> 8);
    return 0;
  }
  // The name is known only at run time: its text is pushed and turned into a symbol there, and NIL
  // is pushed above it before the arguments.
  if (n->flag1) {
    if (strlen(n->text) > 255) return 1;
    PushStr(c, n->text);
    Byte(c, OP_MACROSYMBOL);
    Byte(c, OP_NIL);
  } else {
    OpSym(c, OP_PUSHSYMNILD, n->text);
  }
  if (GenList(c, n->list)) return 1;
  OpU16(c, OP_FUNCTION, argc);
  return 0;
}

int GenSend(MacroCode* c, MacroNode* n) {
  // The order is message symbol, receiver, arguments. The operand of SEND counts the arguments
  // alone, not the receiver.
  OpSym(c, OP_PUSHSYMD, n->text);
  if (Gen(c, n->node3)) return 1;
  if (GenList(c, n->list)) return 1;
  OpU16(c, OP_SEND, n->list->count);
  return 0;
}

// Aliased expression, value mode.
int GenAliased(MacroCode* c, MacroNode* n) {
  // The alias is handled first, and form records what it left behind: nothing for F_MEMVAR and
  // F_FIELD, where the final opcode itself names the kind, and emitted alias code for F_AREA and
  // F_TEXT.
  enum { F_AREA, F_MEMVAR, F_FIELD, F_TEXT } form;
  MacroNode* a = n->left;
  MacroNode* r = n->right;
  bool parenR = n->flag1, macroR = n->flag2;
  uint16_t k;
  if (SmallInt(a, &k)) {
    if (Gen(c, a)) return 1;
    form = F_AREA;
  } else if (NameIs(a, kMemvarAliases) && !parenR) {
    form = F_MEMVAR;
  } else if (NameIs(a, kFieldAliases) && !parenR && !macroR) {
    form = F_FIELD;
  } else if (a->kind == NK_NAME && a->prefix) {
    PushStr(c, a->text);
    Byte(c, OP_MACROALIAS);
    form = F_TEXT;
  } else if (a->kind == NK_NAME) {
    OpSym(c, OP_PUSHALIASD, a->text);
    form = F_AREA;
  } else if (a->kind == NK_LIST) {
    if (Gen(c, a)) return 1;
    form = F_TEXT;
  } else {
    return 1;  // an index, or an alias that is itself aliased
  }
  // The expressions run between ALIASSTART and ALIASEND, with the alias code already emitted.
  // Memvar and field names are not special here, because their tests above require a right side
  // without parentheses.
  if (parenR) {
    Byte(c, OP_ALIASSTART);
    if (GenListPopped(c, r->list)) return 1;
    Byte(c, OP_ALIASEND);
    return 0;
  }
  if (r->kind != NK_NAME) return 1;
  switch (form) {
    case F_MEMVAR: OpSym(c, OP_PUSHMEMVARD, r->text); break;
    case F_FIELD: OpSym(c, OP_PUSHFIELDD, r->text); break;
    case F_AREA: OpSym(c, OP_PUSHALIASFIELDD, r->text); break;
    case F_TEXT:
      PushStr(c, r->text);
      Byte(c, OP_MACROPUSHALIASED);
      break;
  }
  return 0;
}

// Aliased expression as the target of a store (the value is on the stack).
int GenAliasedStore(MacroCode* c, MacroNode* n) {
  MacroNode* a = n->left;
  while (a->kind == NK_ALIASED) a = a->right;
  MacroNode* r = n->right;
  // Only a plain name can be stored to; a parenthesised right side is refused.
  if (n->flag1 || r->kind != NK_NAME) return 1;
  enum { F_AREA, F_MEMVAR, F_FIELD, F_TEXT } form;
  uint16_t k;
  if (SmallInt(a, &k)) {
    if (Gen(c, a)) return 1;
    form = F_AREA;
  } else if (a->kind == NK_LIST) {
    if (Gen(c, a)) return 1;
    form = F_TEXT;
  } else if (NameIs(a, kMemvarAliasExact)) {
    form = F_MEMVAR;
  } else if (NameIs(a, kFieldAliasExact)) {
    form = F_FIELD;
  } else if (a->kind == NK_NAME && a->prefix) {
    // The alias is checked by name and stays on the stack as text: the
    // store goes through the aliased macro assign, like a computed alias.
    PushStr(c, a->text);
    Byte(c, OP_MACROALIAS);
    form = F_TEXT;
  } else if (a->kind == NK_NAME) {
    OpSym(c, OP_PUSHALIASD, a->text);
    form = F_AREA;
  } else {
    return 1;
  }
  switch (form) {
    case F_TEXT:
      PushStr(c, r->text);
      Byte(c, OP_MACROPOPALIASED);
      break;
    case F_MEMVAR: OpSym(c, OP_POPMEMVARD, r->text); break;
    case F_FIELD: OpSym(c, OP_POPFIELDD, r->text); break;
    case F_AREA: OpSym(c, OP_POPALIASFIELDD, r->text); break;
  }
  return 0;
}

// The store of the value on top into target t.
int GenStore(MacroCode* c, MacroNode* t) {
  switch (t->kind) {
    case NK_NAME:
      // After a standalone "&" the variable's value names the target: it is pushed above the value
      // to store, and MACROPOPMEMVAR takes both.
      if (t->prefix) {
        OpSym(c, OP_PUSHVARD, t->text);
        Byte(c, OP_MACROPOPMEMVAR);
      } else if (uint16_t i = LocalOf(t->text)) {
        OpU16(c, OP_POPLOCAL, i);
      } else {
        OpSym(c, OP_POPMEMVARD, t->text);
      }
      return 0;
    case NK_STRING:
      if (!t->flag1 || strlen(t->text) > 255) return 1;
      PushStr(c, t->text);
      Byte(c, OP_MACROPOPMEMVAR);
      return 0;
    case NK_INDEX: {
      if (Gen(c, t->node3)) return 1;
      MacroList* l = t->list;
      int fail = 0;
      // All indexes but the last fetch inner arrays; the last one does the store. For a[1, 2] this
      // gives ARRAYGETN 1, then ARRAYPUTN 2.
      for (uint16_t i = 0; i + 1 < l->count; ++i) GenIndexGet(c, static_cast<MacroNode*>(l->items[i]), &fail);
      if (fail) return 1;
      MacroNode* last = static_cast<MacroNode*>(l->items[l->count - 1]);
      uint16_t k;
      if (SmallInt(last, &k)) {
        OpU16(c, OP_ARRAYPUTN, k);
      } else {
        if (Gen(c, last)) return 1;
        Byte(c, OP_ARRAYPUT);
      }
      return 0;
    }
    case NK_LIST:
      // Parentheses around a single target are transparent; a list of several expressions is no
      // target.
      if (t->list->count != 1) return 1;
      return GenStore(c, static_cast<MacroNode*>(t->list->items[0]));
    case NK_ALIASED:
      return GenAliasedStore(c, t);
    default:
      return 1;
  }
}

uint8_t CompoundOp(uint8_t kind) {
  switch (kind) {
    case NK_PLUSASSIGN: return OP_PLUS;
    case NK_MINUSASSIGN: return OP_MINUS;
    case NK_MULTASSIGN: return OP_MULT;
    case NK_DIVASSIGN: return OP_DIV;
    case NK_MODASSIGN: return OP_MOD;
    // Covers NK_POWERASSIGN. Plain NK_ASSIGN must not get here; GenAssign calls this for compound
    // kinds only.
    default: return OP_POWER;
  }
}

int GenAssign(MacroCode* c, MacroNode* n) {
  MacroNode* t = n->left;
  MacroNode* v = n->right;
  bool compound = n->kind != NK_ASSIGN;
  if (t->kind == NK_SEND) {
    if (t->flag1) return 1;  // a send with parentheses names no assign message
    char name[kNameMax + 1];
    // A property is set by sending its name with a leading underscore and one argument: COLOR
    // becomes _COLOR. A long name is cut so that underscore and name fit in kNameMax characters.
    name[0] = '_';
    strncpy(name + 1, t->text, kNameMax - 1);
    name[kNameMax] = 0;
    OpSym(c, OP_PUSHSYMD, name);
    if (Gen(c, t->node3)) return 1;
    // The compound form reads the property by generating the whole send again, so the receiver
    // expression runs twice, side effects included.
    if (compound && Gen(c, t)) return 1;
    if (Gen(c, v)) return 1;
    if (compound) Byte(c, CompoundOp(n->kind));
    OpU16(c, OP_SEND, 1);
    return 0;
  }
  if (compound && Gen(c, t)) return 1;
  if (Gen(c, v)) return 1;
  if (compound) Byte(c, CompoundOp(n->kind));
  // The store consumes one copy, and the other stays as the value of the assignment. a += 2 gives:
  // push a, push 2, PLUS, DUP, store.
  Byte(c, OP_DUP);
  return GenStore(c, t);
}

uint8_t BinaryOp(uint8_t kind) {
  // Indexed by kind minus NK_OR, so the order must follow the node kinds: NK_PLUS is 39 and takes
  // entry 11. Gen handles NK_NOT before it gets here, but its entry must stay to keep the later
  // ones in place.
  static const uint8_t kOps[] = {
      OP_OR, OP_AND, OP_NOT, OP_EQ, OP_EXACTEQ, OP_LT, OP_GT, OP_LE, OP_GE, OP_NE, OP_INSTR,
      OP_PLUS, OP_MINUS, OP_MULT, OP_DIV, OP_MOD, OP_POWER,
  };
  return kOps[kind - NK_OR];
}

int Gen(MacroCode* c, MacroNode* n) {
  switch (n->kind) {
    case NK_NIL: Byte(c, OP_NIL); return 0;
    case NK_ZERO: Byte(c, OP_ZERO); return 0;
    case NK_ONE: Byte(c, OP_ONE); return 0;
    case NK_WORD: OpU16(c, OP_PUSHWORD, n->value); return 0;
    case NK_INT: OpU16(c, OP_PUSHINT, n->value); return 0;
    case NK_DOUBLE: {
      Byte(c, OP_PUSHDBL);
      // Width and decimals travel with the number, followed by its eight bytes as they lie in
      // memory.
      Byte(c, uint8_t(n->value));
      Byte(c, uint8_t(n->extra));
      uint8_t b[8];
      memcpy(b, &n->number, 8);
      for (uint8_t x : b) Byte(c, x);
      return 0;
    }
    case NK_NULLSTR: Byte(c, OP_PUSHNULLSTR); return 0;
    case NK_STRING: return GenString(c, n);
    case NK_BLOCK: return GenBlock(c, n);
    case NK_LOGICAL: Byte(c, n->value ? OP_TRUE : OP_FALSE); return 0;
    case NK_ARRAY:
      if (GenList(c, n->list)) return 1;
      OpU16(c, OP_ARRAYGEN, n->list->count);
      return 0;
    case NK_NAME:
      if (uint16_t i = LocalOf(n->text)) OpU16(c, OP_PUSHLOCAL, i);
      else OpSym(c, OP_PUSHVARD, n->text);
      return 0;
    case NK_REFNAME:
      if (uint16_t i = LocalOf(n->text)) OpU16(c, OP_PUSHLOCALREF, i);
      else OpSym(c, OP_PUSHMEMVARREFD, n->text);
      return 0;
    case NK_INDEX: {
      if (Gen(c, n->node3)) return 1;
      int fail = 0;
      for (uint16_t i = 0; i < n->list->count; ++i) GenIndexGet(c, static_cast<MacroNode*>(n->list->items[i]), &fail);
      return fail;
    }
    case NK_CALL: return GenCall(c, n);
    case NK_LIST:
      if (GenListPopped(c, n->list)) return 1;
      // For a parenthesised expression after "&", the last value is itself evaluated as macro
      // text.
      if (n->prefix) Byte(c, OP_MACROVALUE);
      return 0;
    case NK_SEND: return GenSend(c, n);
    case NK_ALIASED: return GenAliased(c, n);
    case NK_NOT:
      if (Gen(c, n->left)) return 1;
      Byte(c, OP_NOT);
      return 0;
    case NK_NEGATE:
      if (Gen(c, n->left)) return 1;
      Byte(c, OP_NEGATE);
      return 0;
    case NK_PREINC:
    case NK_PREDEC:
      return 1;
    default:
      break;
  }
  if (n->kind >= NK_ASSIGN && n->kind <= NK_POWERASSIGN) return GenAssign(c, n);
  if (n->kind >= NK_OR && n->kind <= NK_POWER) {
    // Both operands are evaluated before the operator, for .AND. and .OR. too: no jump skips the
    // right side.
    if (Gen(c, n->left) || Gen(c, n->right)) return 1;
    Byte(c, BinaryOp(n->kind));
    return 0;
  }
  // Reached only by a kind that no case or range above covers, such as 19 or 20. It is reported on
  // the error device and the text is refused.
  char msg[64];
  int len = snprintf(msg, sizeof msg, "PushExpression() de tipo: %ld", long(n->kind));
  ErrorDeviceWrite(msg, uint32_t(len));
  return 1;
}

}  // namespace

// Gen can return 0 although bytes were dropped, so the overflow mark has to be added to the
// result.
int PushExpression(MacroCode* code, MacroNode* node) { return Gen(code, node) || s_tooLong; }

int PushTarget(MacroCode* code, MacroNode* node) {
  switch (node->kind) {
    case NK_NAME: case NK_INDEX: case NK_ALIASED: case NK_LIST:
      return GenStore(code, node) || s_tooLong;
    case NK_STRING:
      // Only a macro string can name a target. Any other string, like every kind not listed here,
      // is compiled as an ordinary value.
      if (node->flag1) return GenStore(code, node) || s_tooLong;
      break;
    default:
      break;
  }
  return PushExpression(code, node);
}

// ---- compilation ---------------------------------------------------------------------

int MacroLex(const char* text, uint32_t len) {
  char* work = TextDup(text, len);
  char* untouched = TextDup(text, len);
  uint32_t start = 0, end = len;
  while (start < end && (work[start] == ' ' || work[start] == '\t')) ++start;
  while (end > start && (work[end - 1] == ' ' || work[end - 1] == '\t')) --end;
  int n = MacroLexCopies(work + start, untouched + start, end - start);
  // The token table still points into both copies. After this call only types, lengths and marks
  // may be read, not text or untouched.
  MemFree(work);
  MemFree(untouched);
  return n;
}

bool MacroSelfExpanding(const char* text, uint32_t len) {
  int n = MacroLex(text, len);  // only the token types and marks are read below
  // Skips one leading standalone "&". A&B alone gives n 1 and i 0, and with the "&" before it n 2
  // and i 1; a failed lex, -1, matches neither.
  int i = n >= 1 && g_macroTokens[0].type == TK_MACRO ? 1 : 0;
  return n == i + 1 && g_macroTokens[i].type == TK_IDENT && g_macroTokens[i].innerMacro;
}

bool MacroCompile(const char* text, uint32_t len, bool targetMode, uint8_t** code, uint16_t* codeLen) {
  *code = nullptr;
  *codeLen = 0;
  // The text runs to its first NUL (at most len bytes).
  const void* nul = memchr(text, 0, len);
  if (nul) len = uint32_t(static_cast<const char*>(nul) - text);
  char* work = TextDup(text, len);
  char* untouched = TextDup(text, len);
  uint32_t start = 0, end = len;
  while (start < end && (work[start] == ' ' || work[start] == '\t')) ++start;
  while (end > start && (work[end - 1] == ' ' || work[end - 1] == '\t')) --end;
  // Cuts off trailing blanks in both copies. end can equal len, so the copies need room for one
  // byte more than the text.
  work[end] = 0;
  untouched[end] = 0;
  bool ok = false;
  MacroCode c = {nullptr, 0, 0};
  // Both statics may still hold the state of an earlier compilation that failed.
  s_block = nullptr;
  s_tooLong = false;
  if (MacroLexCopies(work + start, untouched + start, end - start) >= 0) {
    if (MacroNode* tree = MacroParse()) {
      int fail = targetMode ? PushTarget(&c, tree) : PushExpression(&c, tree);
      FreeExpression(tree);
      if (!fail) {
        // This byte can itself be the one that no longer fits, so the mark is read once more.
        // Accepted code has at most 65535 bytes and its length fits in codeLen.
        Byte(&c, OP_ENDPROC);
        ok = !s_tooLong;
      }
    }
  }
  s_block = nullptr;
  // The copies must live until parsing is over, since the tokens point into them.
  MemFree(work);
  MemFree(untouched);
  if (!ok) {
    MemFree(c.bytes);
    return false;
  }
  *code = c.bytes;
  *codeLen = uint16_t(c.length);
  return true;
}
