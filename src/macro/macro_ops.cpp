// The macro opcodes and MacroRun: TYPE (144), macro value (145), macro alias
// (146), text expansion (148), macro memvar and field assigns (150, 151),
// aliased macro assign and value (152, 153) and macro symbol (154).
// Layer: macro (calls core/, vm/ for the execution loop and memvars,
// errors/ for raising, builtins/strings for names, rdd/area.h for fields).
#include <cstdio>
#include <cstring>

#include "builtins/strings.h"
#include "core/mem.h"
#include "core/symbols.h"
#include "errors/errors.h"
#include "macro/macro.h"
#include "rdd/area.h"
#include "vm/opcodes.h"
#include "vm/variables.h"
#include "vm/vm.h"

uint8_t g_macroTargetRequest = 0;
uint8_t g_macroTypeProbe = 0;

namespace {

// VM flags cleared while macro-compiled code runs.
constexpr uint16_t kMacroClearedFlags = 0x02 | 0x10;

// The flags of the running call once macro code (or a TYPE probe) that ran
// in it ends: those saved before, plus the privates flag when the macro code
// declared PRIVATE variables, which belong to this call and go when it
// returns.
inline uint16_t FlagsAfterMacro(uint16_t saved) { return uint16_t(saved | (g_vmFlags & VF_PRIVATES)); }

bool Blank(const char* text, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i)
    if (text[i] != ' ' && text[i] != '\t') return false;
  return true;
}

// The name of a valid-name text: leading blanks skipped, upper-cased, cut at
// 58 characters, trailing blanks dropped.
void NameOf(const char* text, uint32_t len, char* out) {
  uint32_t i = 0;
  while (i < len && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint32_t n = 0;
  while (i < len && n < kNameMax && text[i] && text[i] != ' ' && text[i] != '\t') out[n++] = text[i++];
  out[n] = 0;
  TrimUpperName(out, kNameMax);
}

// Runs a one-instruction stub {op, symbol address, ENDPROC} as macro code,
// so the name instructions' own rules (fields first, retries) apply.
uint16_t RunNameStub(uint8_t op, DynSym* sym) {
  uint8_t stub[6];
  uint32_t a = uint32_t(reinterpret_cast<uintptr_t>(sym));
  stub[0] = op;
  for (int i = 0; i < 4; ++i) stub[1 + i] = uint8_t(a >> (8 * i));
  stub[5] = OP_ENDPROC;
  uint16_t saved = g_vmFlags;
  g_vmFlags = uint16_t((g_vmFlags & ~kMacroClearedFlags) | VF_MACRO);
  uint16_t status = VmExecute(stub, g_symStart);
  g_vmFlags = FlagsAfterMacro(saved);
  return status;
}

// A string memvar's item for the name read at text (already upper-cased by
// the caller), or null.
const Item* StringMemvar(const char* name) {
  DynSym* sym = SymbolFind(name);
  if (!sym || !sym->memvar) return nullptr;
  const Item* it = MemvarSlot(sym->memvar);
  if (it && (it->type == IT_REF || it->type == IT_MEMVARREF)) it = ItemDeref(const_cast<Item*>(it));
  return it && ItemIsString(it) ? it : nullptr;
}

inline bool NameStartChar(uint8_t c) { return (CharClass(c) & CC_LETTER) || c == '_'; }

}  // namespace

// ---- text expansion ------------------------------------------------------------

uint16_t MacroExpandTop() {
  Item* top = g_stackTop;
  const char* src = ItemStrText(top);
  uint32_t len = ItemStrLen(top);
  if (!memchr(src, '&', len)) return 0;
  uint32_t cap = len + 64;
  char* buf = static_cast<char*>(MemAlloc(cap + 1));
  memcpy(buf, src, len);
  uint32_t n = len;
  uint32_t expansions = 0;
  bool changed = false;
  uint32_t i = 0;
  while (i < n) {
    if (buf[i] != '&') {
      ++i;
      continue;
    }
    if (i + 1 >= n || !NameStartChar(uint8_t(buf[i + 1]))) {
      ++i;
      continue;
    }
    char name[kNameMax + 1];
    uint32_t nameLen = ReadName(buf + i + 1, n - i - 1, name);
    if (nameLen == 0) {
      ++i;
      continue;
    }
    uint32_t refEnd = i + 1 + nameLen;
    if (refEnd < n && buf[refEnd] == '.') ++refEnd;
    TrimUpperName(name, kNameMax);
    const Item* value = StringMemvar(name);
    if (!value) {
      i = refEnd;
      continue;
    }
    uint32_t vlen = ItemStrLen(value);
    uint32_t newLen = n - (refEnd - i) + vlen;
    if (++expansions > kMacroExpandMax || newLen > kMacroTextMax) {
      MemFree(buf);
      return MS_SYNTAX;
    }
    if (newLen > cap) {
      cap = newLen + 64;
      buf = static_cast<char*>(MemRealloc(buf, cap + 1));
    }
    memmove(buf + i + vlen, buf + refEnd, n - refEnd);
    memcpy(buf + i, ItemStrText(value), vlen);
    n = newLen;
    changed = true;
    // Scanning resumes at the inserted text, which is expanded in turn.
  }
  if (changed) {
    memcpy(NewString(n), buf, n);
    *top = *RETURN_ITEM;
    ItemSetNil(RETURN_ITEM);
  }
  MemFree(buf);
  return 0;
}

// ---- MacroRun ------------------------------------------------------------------

// The code buffers of the macro code running now, innermost first. The
// nodes live in the frames of MacroRun; a stop of the instance from inside
// macro code (a fatal error) frees the buffers, which no frame returns to.
struct RunningCode {
  RunningCode* outer;
  uint8_t* code;
};
static RunningCode* s_runningCode = nullptr;

void MacroStop() {
  for (RunningCode* r = s_runningCode; r; r = r->outer) MemFree(r->code);
  s_runningCode = nullptr;
}

// The refusal of a text that only names itself again (MacroSelfExpanding):
// the text on top becomes the error's argument 35265, as for any text that
// does not compile.
static uint16_t RefuseSelfExpanding() {
  ItemSetLong(g_stackTop, int32_t(MS_SYNTAX));
  return MS_SYNTAX;
}

uint16_t MacroRun() {
  Item* top = g_stackTop;
  bool target = g_macroTargetRequest != 0;
  g_macroTargetRequest = 0;
  uint32_t len = ItemStrLen(top);
  if (Blank(ItemStrText(top), len)) return MS_SYNTAX;
  uint8_t* code;
  uint16_t codeLen;
  if (!MacroCompile(ItemStrText(top), len & 0xFFFF, target, &code, &codeLen)) {
    ItemSetLong(top, int32_t(MS_SYNTAX));
    return MS_SYNTAX;
  }
  StackPop();
  Item* base = g_stackTop;
  uint16_t saved = g_vmFlags;
  g_vmFlags = uint16_t((g_vmFlags & ~kMacroClearedFlags) | VF_MACRO);
  RunningCode running{s_runningCode, code};
  s_runningCode = &running;
  uint16_t status = VmExecute(code, g_symStart);
  // MacroStop may have freed it already (the instance stopped meanwhile).
  if (s_runningCode == &running) {
    s_runningCode = running.outer;
    MemFree(code);
  }
  g_vmFlags = FlagsAfterMacro(saved);
  while (g_stackTop < base + 1) PushNil();
  if (target) g_stackTop -= 2;
  return status;
}

// ---- the opcodes --------------------------------------------------------------

namespace {

// 145 on the string on top (TYPE uses it too).
uint16_t MacroValue() {
  if (!ItemIsString(g_stackTop)) return MS_ARG1;
  if (uint16_t s = MacroExpandTop()) return s;
  Item* top = g_stackTop;
  const char* text = ItemStrText(top);
  uint32_t len = ItemStrLen(top);
  if (!IsValidName(text, len)) return MacroSelfExpanding(text, len) ? RefuseSelfExpanding() : MacroRun();
  char name[kNameMax + 1];
  NameOf(text, len, name);
  if (strcmp(name, "NIL") == 0) {
    ItemSetNil(top);
    return 0;
  }
  DynSym* sym = SymbolFindOrCreate(name);
  StackPop();
  if (g_macroTypeProbe && !sym->memvar && !AreaFindField(sym, g_curArea)) {
    PushNil();
    return 0;
  }
  return RunNameStub(OP_PUSHVARD, sym);
}

uint16_t OpMacroValue() { return MacroValue(); }

char TypeLetter(const Item* it) {
  switch (it->type) {
    case IT_INTEGER: case IT_DOUBLE: return 'N';
    case IT_DATE: return 'D';
    case IT_LOGICAL: return 'L';
    case IT_STRING: return 'C';
    case IT_MEMO: return 'M';
    case IT_BLOCK: return 'B';
    case IT_ARRAY: return ArrayGetClass(it) ? 'O' : 'A';
    default: return 'U';
  }
}

uint16_t OpType() {
  if (!ItemIsString(g_stackTop)) return MS_TYPEARG;
  Item* slot = g_stackTop;
  uint8_t savedProbe = g_macroTypeProbe;
  uint16_t savedFlags = g_vmFlags;
  uint16_t savedCallStatus = g_callStatus;
  g_macroTypeProbe = 1;
  g_vmFlags |= VF_SUPPRESS;
  uint16_t status = MacroValue();
  g_vmFlags = FlagsAfterMacro(savedFlags);
  g_macroTypeProbe = savedProbe;
  g_callStatus = savedCallStatus;
  char letters[3] = {0, 0, 0};
  if (status) {
    letters[0] = 'U';
    letters[1] = 'E';
  } else {
    letters[0] = g_stackTop >= slot ? TypeLetter(slot) : 'U';
  }
  g_stackTop = slot;
  uint32_t n = uint32_t(strlen(letters));
  memcpy(NewString(n), letters, n);
  *slot = *RETURN_ITEM;
  ItemSetNil(RETURN_ITEM);
  return 0;
}

uint16_t OpMacroAlias() {
  Item* top = g_stackTop;
  if (!ItemIsString(top)) return MS_ARG1;
  char name[kNameMax + 1];
  NameOf(ItemStrText(top), ItemStrLen(top), name);
  if (!name[0]) return MS_ARG1;  // a blank text names no alias
  DynSym* sym = SymbolFindOrCreate(name);
  if (sym->area == 0) {
    uint16_t s = ErrorRaiseNoAlias(sym);
    if (s == kStatusStop) return (g_vmFlags & VF_SUPPRESS) ? uint16_t(MS_ARG1) : kStatusStop;
    if (sym->area == 0) return MS_ARG1;
  }
  ItemSetNil(RETURN_ITEM);
  RETURN_ITEM->type = IT_AREA;
  RETURN_ITEM->u = sym->area;
  return 0;
}

uint16_t OpMacroText() {
  if (!ItemIsString(g_stackTop)) return MS_ARG1;
  return MacroExpandTop();
}

// 150 and 151: value, text.
uint16_t MacroAssign(bool field) {
  Item* top = g_stackTop;
  if (!ItemIsString(top)) return MS_ARG1;
  if (uint16_t s = MacroExpandTop()) return s;
  top = g_stackTop;
  const char* text = ItemStrText(top);
  uint32_t len = ItemStrLen(top);
  if (!IsValidName(text, len)) {
    if (MacroSelfExpanding(text, len)) return RefuseSelfExpanding();
    g_macroTargetRequest = 1;
    return MacroRun();
  }
  char name[kNameMax + 1];
  NameOf(text, len, name);
  DynSym* sym = SymbolFindOrCreate(name);
  StackPop();
  if (!field) {
    MemvarAssign(sym, g_stackTop);
    StackPop();
    return 0;
  }
  return RunNameStub(OP_POPFIELDD, sym);
}

uint16_t OpMacroPopMemvar() { return MacroAssign(false); }
uint16_t OpMacroPopField() { return MacroAssign(true); }

// The text alias->name of the aliased macros into the alias slot (the name
// is dropped): 0, or the status when the alias is unusable.
uint16_t AliasedText(Item* alias, Item* name) {
  char head[16];
  const char* aliasText;
  uint32_t aliasLen;
  if (ItemIsString(alias)) {
    aliasText = ItemStrText(alias);
    aliasLen = ItemStrLen(alias);
  } else {
    int32_t n = ItemGetLong(alias);
    if (n < 0 || n > 256) return MS_SYNTAX;
    snprintf(head, sizeof head, "%03d", int(n));
    aliasText = head;
    aliasLen = uint32_t(strlen(head));
  }
  uint32_t nameLen = ItemStrLen(name);
  uint32_t total = aliasLen + 2 + nameLen;
  char* buf = static_cast<char*>(MemAlloc(total + 1));
  memcpy(buf, aliasText, aliasLen);
  buf[aliasLen] = '-';
  buf[aliasLen + 1] = '>';
  memcpy(buf + aliasLen + 2, ItemStrText(name), nameLen);
  memcpy(NewString(total), buf, total);
  MemFree(buf);
  *alias = *RETURN_ITEM;
  ItemSetNil(RETURN_ITEM);
  g_stackTop = alias;
  return 0;
}

inline bool AliasUsable(const Item* it) {
  return ItemIsString(it) || it->type == IT_INTEGER || it->type == IT_DOUBLE;
}

uint16_t OpMacroPopAliased() {
  Item* name = g_stackTop;
  Item* alias = name - 1;
  if (!ItemIsString(name) || !AliasUsable(alias)) return MS_ARG2;
  if (uint16_t s = AliasedText(alias, name)) return s;
  g_macroTargetRequest = 1;
  return MacroRun();
}

uint16_t OpMacroPushAliased() {
  Item* name = g_stackTop;
  Item* alias = name - 1;
  if (!ItemIsString(name) || !AliasUsable(alias)) return MS_ARG2;
  if (uint16_t s = AliasedText(alias, name)) return s;
  return MacroRun();
}

uint16_t OpMacroSymbol() {
  if (!ItemIsString(g_stackTop)) return MS_ARG1FIXED;
  if (uint16_t s = MacroExpandTop()) return s;
  Item* top = g_stackTop;
  const char* text = ItemStrText(top);
  uint32_t len = ItemStrLen(top);
  if (!IsValidName(text, len)) return MS_SYNTAXFIXED;
  char name[kNameMax + 1];
  NameOf(text, len, name);
  DynSym* sym = SymbolFindOrCreate(name);
  ItemSetNil(top);
  top->type = IT_SYMBOL;
  top->sym = sym;
  return 0;
}

}  // namespace

void MacroInstallOps() {
  s_runningCode = nullptr;
  g_macroTargetRequest = 0;
  g_macroTypeProbe = 0;
  g_funcOps[OP_TYPE - kCoreOps] = OpType;
  g_funcOps[OP_MACROVALUE - kCoreOps] = OpMacroValue;
  g_funcOps[OP_MACROALIAS - kCoreOps] = OpMacroAlias;
  g_funcOps[OP_MACROTEXT - kCoreOps] = OpMacroText;
  g_funcOps[OP_MACROPOPMEMVAR - kCoreOps] = OpMacroPopMemvar;
  g_funcOps[OP_MACROPOPFIELD - kCoreOps] = OpMacroPopField;
  g_funcOps[OP_MACROPOPALIASED - kCoreOps] = OpMacroPopAliased;
  g_funcOps[OP_MACROPUSHALIASED - kCoreOps] = OpMacroPushAliased;
  g_funcOps[OP_MACROSYMBOL - kCoreOps] = OpMacroSymbol;
}
