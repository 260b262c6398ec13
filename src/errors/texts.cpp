// The texts of the error system: the descriptions of the generic codes and
// the operation names of the instruction error status words. Layer: errors
// (no calls; the texts are Windows-1252 and static).
#include "errors/errors.h"

namespace {

// One row of the description table. The stored code has 16 bits but the lookup takes 32, so the
// comparison widens the row's code and 65537 does not match the row for 1.
struct CodeText {
  uint16_t code;
  const char* text;
};

// The codes have gaps (9, 10, 19, 26 to 29), so the table is searched, not indexed. A hex escape
// swallows every hex digit after it: a text with a digit or a letter from a to f right behind an
// escape has to be split into two literals.
const CodeText kDescriptions[] = {
    {1, "Error de argumento"},
    {2, "Error de rango"},
    {3, "Desbordamiento en cadena de caracteres"},
    {4, "Desbordamiento num\xE9rico"},
    {5, "Divisi\xF3n por cero"},
    {6, "Error num\xE9rico"},
    {7, "Error de sintaxis"},
    {8, "Operaci\xF3n demasiado compleja"},
    {11, "Poca memoria"},
    {12, "Funci\xF3n no definida"},
    {13, "No existe el m\xE9todo"},
    {14, "No existe la variable"},
    {15, "No existe el alias"},
    {16, "No existe la variable de instancia"},
    {17, "Alias con caracteres no v\xE1lidos"},
    {18, "Alias actualmente en uso"},
    {20, "Error de creaci\xF3n"},
    {21, "Error de apertura"},
    {22, "Error de cierre"},
    {23, "Error de lectura"},
    {24, "Error de escritura"},
    {25, "Error de impresi\xF3n"},
    {30, "Operaci\xF3n no soportada"},
    {31, "L\xEDmite excedido"},
    {32, "Se detect\xF3 corrupci\xF3n"},
    {33, "Error de tipo de datos"},
    {34, "Error de anchura de datos"},
    {35, "Area de trabajo no usada"},
    {36, "Area de trabajo no indexada"},
    {37, "Se requiere uso exclusivo"},
    {38, "Se requiere bloqueo"},
    {39, "Escritura no autorizada"},
    {40, "Fallo en el bloqueo de adici\xF3n"},
    {41, "Fallo en bloqueo"},
    {667, "Fallo en la pila de evaluaci\xF3n"},
    {668, "Fallo en la pila de evaluaci\xF3n"},
    {669, "Fallo en la pila de evaluaci\xF3n"},
    {9997, "Fallo en la recuperaci\xF3n de un error"},
    {9998, "Error no recuperable"},
};

// The position is the operation number, so a name inserted in the middle renumbers all that
// follow: "&" is 1, "^" is 24, "LEFT" is 60.
const char* const kOperations[61] = {
    nullptr,  // index 0 is never used
    "&", "conditional", "array dimension", "array access", "array assign",
    "==", "=", "<>", "<", "<=", ">", ">=", ".NOT.", ".AND.", ".OR.",
    "-", "+", "-", "*", "/", "%", "++", "--", "^",
    "ABS", "INT", "WORD", "MIN", "MAX", "ROUND", "LOG", "EXP", "SQRT", "VAL", "STR",
    "TRIM", "LTRIM", "UPPER", "LOWER", "CHR", "SPACE", "REPLICATE", "ASC", "AT", "$",
    "SUBSTR", "LEN", "YEAR", "MONTH", "DAY", "DOW", "CMONTH", "CDOW", "DTOC", "CTOD",
    "DTOS", "TYPE", "TRANSFORM", "AADD", "LEFT",
};

}  // namespace

// Scans the rows in order. The result is never null: 0, 9 or 70000 fall through to the
// internal-error text.
const char* ErrorDescription(uint32_t code) {
  for (const CodeText& e : kDescriptions)
    if (e.code == code) return e.text;
  return "Error interno";
}

// Gives null for 0 and for anything above 60. The upper bound is written out here, so it must
// change together with the array size.
const char* ErrorOperationName(uint32_t index) {
  if (index < 1 || index > 60) return nullptr;
  return kOperations[index];
}
