// The class ERROR: its 29 messages, native functions that work on the error
// object (self, g_frame[1]) and the message's first parameter. Element 1 of
// the object is the 28-byte image of the ErrorInfo; the numeric and flag
// messages read and write it in place. Layer: errors (calls the class system
// and the item API).
//
// Type rules of the assign messages:
//   string/array/any-but-NIL messages ignore a parameter of another type and
//     return the parameter;
//   logical messages change nothing on a non-logical and return NIL;
//   numeric messages raise an argument error (genCode 1, "ERROR", subCode 0,
//     canSubstitute, operation = the message name, args = the parameters);
//     the error block's value is the result.
#include <cstddef>
#include <cstring>

#include "classes/classes.h"
#include "core/symbols.h"
#include "errors/errors.h"
#include "vm/vm.h"

static uint16_t s_errorClass = 0;

// ---- access to the object --------------------------------------------------------

static Item* Self() {
  Item* self = &g_frame[1];
  if (self->type & IM_HOLDSREF) self = ItemDeref(self);
  return self;
}

static Item* Element(uint32_t i) {
  Item* self = Self();
  if (self->type != IT_ARRAY || self->obj->length < EO_COUNT) return nullptr;
  return &ItemArrayElems(self)[i - 1];
}

// The image of the descriptor, or null when the object is not well formed.
static uint8_t* Image() {
  Item* e = Element(EO_IMAGE);
  if (!e || !ItemIsString(e) || ItemStrLen(e) < sizeof(ErrorInfo)) return nullptr;
  return reinterpret_cast<uint8_t*>(ItemStrText(e));
}

static uint16_t ImageWord(size_t offset) {
  uint8_t* img = Image();
  if (!img) return 0;
  return uint16_t(img[offset] | (img[offset + 1] << 8));
}

static void SetImageWord(size_t offset, uint16_t v) {
  uint8_t* img = Image();
  if (!img) return;
  img[offset] = uint8_t(v);
  img[offset + 1] = uint8_t(v >> 8);
}

static Item* Param() { return ParamItem(1, IM_ANY); }

static void ReturnParam() {
  Item* p = Param();
  if (p)
    *RETURN_ITEM = *p;
  else
    ItemSetNil(RETURN_ITEM);
}

static void ReturnElement(uint32_t i) {
  Item* e = Element(i);
  if (e)
    *RETURN_ITEM = *e;
  else
    ItemSetNil(RETURN_ITEM);
}

static void ReturnWord(size_t offset) { ReturnShort(int16_t(ImageWord(offset))); }

static void ReturnFlag(uint16_t flag) { ItemSetLogical(RETURN_ITEM, (ImageWord(offsetof(ErrorInfo, flags)) & flag) != 0); }

// ---- readers ---------------------------------------------------------------------

static void M_CLASSNAME() {
  const char* name = "ERROR";
  char* s = NewString(5);
  memcpy(s, name, 5);
}
static void M_SUBSYSTEM() { ReturnElement(EO_SUBSYSTEM); }
static void M_SUBCODE() { ReturnWord(offsetof(ErrorInfo, subCode)); }
static void M_GENCODE() { ReturnWord(offsetof(ErrorInfo, genCode)); }
static void M_OSCODE() { ReturnWord(offsetof(ErrorInfo, osCode)); }
static void M_SEVERITY() { ReturnWord(offsetof(ErrorInfo, severity)); }
static void M_CANDEFAULT() { ReturnFlag(EF_CANDEFAULT); }
static void M_CANRETRY() { ReturnFlag(EF_CANRETRY); }
static void M_CANSUBSTITUTE() { ReturnFlag(EF_CANSUBSTITUTE); }
static void M_OPERATION() { ReturnElement(EO_OPERATION); }
static void M_DESCRIPTION() { ReturnElement(EO_DESCRIPTION); }
static void M_FILENAME() { ReturnElement(EO_FILENAME); }
static void M_ARGS() { ReturnElement(EO_ARGS); }
static void M_TRIES() { ReturnWord(offsetof(ErrorInfo, tries)); }
static void M_CARGO() { ReturnElement(EO_CARGO); }

// ---- assigners ---------------------------------------------------------------------

// Stores the parameter into element i when its type fits; returns the parameter.
static void StoreIf(uint32_t i, bool (*fits)(const Item*)) {
  Item* p = Param();
  Item* e = Element(i);
  if (p && e && fits(p)) {
    *e = *p;
    ItemClearMemo(e);
  }
  ReturnParam();
}

static bool IsString(const Item* p) { return ItemIsString(p); }
static bool IsArray(const Item* p) { return p->type == IT_ARRAY; }
static bool NotNil(const Item* p) { return p->type != IT_NIL; }

static void M__SUBSYSTEM() { StoreIf(EO_SUBSYSTEM, IsString); }
static void M__OPERATION() { StoreIf(EO_OPERATION, IsString); }
static void M__DESCRIPTION() { StoreIf(EO_DESCRIPTION, IsString); }
static void M__FILENAME() { StoreIf(EO_FILENAME, IsString); }
static void M__ARGS() { StoreIf(EO_ARGS, IsArray); }
static void M__CARGO() { StoreIf(EO_CARGO, NotNil); }

static void SetFlag(uint16_t flag) {
  Item* p = ParamItem(1, IT_LOGICAL);
  if (!p) {
    ItemSetNil(RETURN_ITEM);
    return;
  }
  uint16_t flags = ImageWord(offsetof(ErrorInfo, flags));
  flags = uint16_t(p->i ? (flags | flag) : (flags & ~flag));
  SetImageWord(offsetof(ErrorInfo, flags), flags);
  ReturnParam();
}

static void M__CANDEFAULT() { SetFlag(EF_CANDEFAULT); }
static void M__CANRETRY() { SetFlag(EF_CANRETRY); }
static void M__CANSUBSTITUTE() { SetFlag(EF_CANSUBSTITUTE); }

// A numeric parameter that is not negative: its low 16 bits in *out.
static bool NumberParam(uint16_t* out) {
  Item* p = Param();
  if (!p || !(p->type & IM_NUMERIC)) return false;
  int32_t v = ItemGetLong(p);
  if (v < 0) return false;
  *out = uint16_t(v);
  return true;
}

// The argument error of a numeric message: the block's value is the result.
static void RaiseNumberError() {
  ErrorInfo rec = {};
  rec.severity = 2;
  rec.genCode = EG_ARG;
  rec.flags = EF_CANSUBSTITUTE;
  rec.subCode = 0;
  rec.subsystem = "ERROR";
  DynSym* msg = g_frame[0].type == IT_SYMBOL ? g_frame[0].sym : FrameProcSym(g_frame);
  rec.operation = msg ? SymName(msg) : nullptr;
  uint16_t status = ErrorLaunch(&rec, FrameLocal(g_frame, 1), g_argc);
  if (status == kStatusStop) g_callStatus = kStatusStop;
}

static void StoreNumber(size_t offset) {
  uint16_t v;
  if (!NumberParam(&v)) {
    RaiseNumberError();
    return;
  }
  SetImageWord(offset, v);
  ReturnParam();
}

static void M__SUBCODE() { StoreNumber(offsetof(ErrorInfo, subCode)); }
static void M__OSCODE() { StoreNumber(offsetof(ErrorInfo, osCode)); }
static void M__SEVERITY() { StoreNumber(offsetof(ErrorInfo, severity)); }
static void M__TRIES() { StoreNumber(offsetof(ErrorInfo, tries)); }

static void M__GENCODE() {
  uint16_t v;
  if (!NumberParam(&v)) {
    RaiseNumberError();
    return;
  }
  SetImageWord(offsetof(ErrorInfo, genCode), v);
  // The description follows the new code (the parameter stays reachable in
  // the frame while the text is created).
  const char* text = ErrorDescription(v);
  uint32_t len = uint32_t(strlen(text));
  char* s = NewString(len);
  memcpy(s, text, len);
  Item* e = Element(EO_DESCRIPTION);
  if (e) *e = *RETURN_ITEM;
  ReturnParam();
}

// ---- the class ------------------------------------------------------------------------

struct MessageDef {
  const char* name;
  XbFunc fn;
};

static const MessageDef kMessages[29] = {
    {"CLASSNAME", M_CLASSNAME},
    {"SUBSYSTEM", M_SUBSYSTEM},
    {"SUBCODE", M_SUBCODE},
    {"GENCODE", M_GENCODE},
    {"OSCODE", M_OSCODE},
    {"SEVERITY", M_SEVERITY},
    {"CANDEFAULT", M_CANDEFAULT},
    {"CANRETRY", M_CANRETRY},
    {"CANSUBSTITUTE", M_CANSUBSTITUTE},
    {"OPERATION", M_OPERATION},
    {"DESCRIPTION", M_DESCRIPTION},
    {"FILENAME", M_FILENAME},
    {"ARGS", M_ARGS},
    {"TRIES", M_TRIES},
    {"CARGO", M_CARGO},
    {"_SUBSYSTEM", M__SUBSYSTEM},
    {"_SUBCODE", M__SUBCODE},
    {"_GENCODE", M__GENCODE},
    {"_OSCODE", M__OSCODE},
    {"_SEVERITY", M__SEVERITY},
    {"_CANDEFAULT", M__CANDEFAULT},
    {"_CANRETRY", M__CANRETRY},
    {"_CANSUBSTITUTE", M__CANSUBSTITUTE},
    {"_OPERATION", M__OPERATION},
    {"_DESCRIPTION", M__DESCRIPTION},
    {"_FILENAME", M__FILENAME},
    {"_ARGS", M__ARGS},
    {"_TRIES", M__TRIES},
    {"_CARGO", M__CARGO},
};

uint16_t ErrorClassHandle() {
  // The handle stays valid while the class table holds it under its name.
  if (s_errorClass && s_errorClass <= ClassCount() && strcmp(ClassName(s_errorClass), "ERROR") == 0)
    return s_errorClass;
  uint16_t h = ClassCreate(29, SymbolFindOrCreate("ERROR"));
  for (const MessageDef& m : kMessages) ClassAddMethod(h, SymbolFindOrCreate(m.name), m.fn);
  s_errorClass = h;
  return h;
}

void ErrorClassReset() { s_errorClass = 0; }
