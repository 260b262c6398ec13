// Macro parser: recursive descent over the token table into expression
// trees, with the operator re-association that gives the precedence levels,
// and the node and list helpers. Every rule of the grammar (including the
// ones that only validate) is applied while the tree is built, so one pass
// decides whether the text compiles. Layer: macro (MemAlloc, and the
// text-to-number conversion of builtins/numbers for number literals).
#include <cstring>

#include "builtins/numbers.h"
#include "core/mem.h"
#include "core/symbols.h"
#include "errors/errors.h"
#include "macro/macro_internal.h"

#include <cstdio>

// ---- nodes and lists ----------------------------------------------------------

MacroNode* NodeNew(uint8_t kind) {
  // The zeroed block leaves child pointers and flags null, so FreeExpression can release a node
  // that failed halfway through being filled.
  MacroNode* n = static_cast<MacroNode*>(MemAllocZero(sizeof(MacroNode)));
  n->kind = kind;
  return n;
}

MacroList* ListNew() {
  MacroList* l = static_cast<MacroList*>(MemAllocZero(sizeof(MacroList)));
  l->capacity = 4;
  l->items = static_cast<void**>(MemAlloc(4 * sizeof(void*)));
  return l;
}

// The list takes over the item but does not record whether it is a node or a text. The owner must
// release it with the matching ListFreeNodes or ListFreeTexts.
void ListAdd(MacroList* l, void* item) {
  if (l->count == l->capacity) {
    l->capacity = uint16_t(l->capacity + 4);
    l->items = static_cast<void**>(MemRealloc(l->items, l->capacity * sizeof(void*)));
  }
  l->items[l->count++] = item;
}

void ListFreeNodes(MacroList* l) {
  if (!l) return;
  for (uint16_t i = 0; i < l->count; ++i) FreeExpression(static_cast<MacroNode*>(l->items[i]));
  MemFree(l->items);
  MemFree(l);
}

void ListFreeTexts(MacroList* l) {
  if (!l) return;
  for (uint16_t i = 0; i < l->count; ++i) MemFree(l->items[i]);
  MemFree(l->items);
  MemFree(l);
}

char* TextDup(const char* text, uint32_t len) {
  char* t = static_cast<char*>(MemAlloc(len + 1));
  if (len) memcpy(t, text, len);
  t[len] = 0;
  return t;
}

// Releases a tree from the top down; the kind decides which fields are owned. Null is accepted, so
// a node whose right side was not parsed yet can be passed. A new node kind that owns a text, list
// or child needs a case here.
void FreeExpression(MacroNode* n) {
  if (!n) return;
  switch (n->kind) {
    case NK_NIL: case NK_ZERO: case NK_ONE: case NK_WORD: case NK_INT: case NK_DOUBLE:
    case NK_NULLSTR: case NK_LOGICAL:
      break;
    case NK_STRING: case NK_NAME: case NK_REFNAME:
      MemFree(n->text);
      break;
    case NK_BLOCK:
      // A block holds two sorts of list: parameter names as plain texts in list, body expressions
      // as nodes in list2.
      ListFreeTexts(n->list);
      ListFreeNodes(n->list2);
      break;
    case NK_ARRAY: case NK_LIST:
      ListFreeNodes(n->list);
      break;
    case NK_INDEX:
      FreeExpression(n->node3);
      ListFreeNodes(n->list);
      break;
    case NK_CALL:
      MemFree(n->text);
      ListFreeNodes(n->list);
      break;
    case NK_SEND:
      FreeExpression(n->node3);
      MemFree(n->text);
      ListFreeNodes(n->list);
      break;
    case NK_NOT: case NK_NEGATE: case NK_PREINC: case NK_PREDEC:
      FreeExpression(n->left);
      break;
    default:
      if ((n->kind >= NK_ALIASED && n->kind <= NK_ALIASED) || (n->kind >= NK_ASSIGN && n->kind <= NK_POWER)) {
        FreeExpression(n->left);
        FreeExpression(n->right);
        break;
      }
      // An unknown kind gives no clue to which fields are owned, so it is reported and only the
      // node itself is released.
      char msg[64];
      int len = snprintf(msg, sizeof msg, "FreeExpression() de tipo: %ld", long(n->kind));
      ErrorDeviceWrite(msg, uint32_t(len));
      break;
  }
  MemFree(n);
}

// ---- the grammar ------------------------------------------------------------------

namespace {

int s_pos;  // the token being looked at

// Looks k tokens ahead without consuming anything. The grammar steps past a token only after
// testing that it is not TK_END, which keeps s_pos inside the table.
inline const MacroToken& Tok(int k = 0) { return g_macroTokens[s_pos + k]; }
inline uint8_t TT(int k = 0) { return Tok(k).type; }

MacroNode* Binary(uint8_t kind, MacroNode* l, MacroNode* r) {
  MacroNode* n = NodeNew(kind);
  n->left = l;
  n->right = r;
  return n;
}

MacroNode* Unary(uint8_t kind, MacroNode* operand) {
  MacroNode* n = NodeNew(kind);
  n->left = operand;
  return n;
}

MacroNode* Combine(uint8_t kind, MacroNode* l, MacroNode* r) {
  if (TakesWhole(kind, r->kind)) return Binary(kind, l, r);
  r->left = Combine(kind, l, r->left);
  return r;
}

MacroNode* Expression();
MacroNode* UnaryTerm();
MacroNode* Argument();

// Argument list after an opener, up to closer: empty positions are NIL, a
// comma directly before the closer adds a NIL.
bool ArgList(MacroList* list, uint8_t closer) {
  // An immediate closer gives an empty list, so F() has no arguments, while F(,) yields two NILs
  // and F(a,) yields a and NIL. On false the items gathered so far stay in the list, which the
  // caller frees with its node.
  if (TT() == closer) {
    ++s_pos;
    return true;
  }
  while (true) {
    if (TT() != TK_COMMA) {
      MacroNode* a = Argument();
      if (!a) return false;
      ListAdd(list, a);
      if (TT() == closer) {
        ++s_pos;
        return true;
      }
      if (TT() != TK_COMMA) return false;
    } else {
      // The comma is not consumed here; the shared step below does it for both branches.
      ListAdd(list, NodeNew(NK_NIL));
    }
    ++s_pos;  // the comma
    if (TT() == closer) {
      ListAdd(list, NodeNew(NK_NIL));
      ++s_pos;
      return true;
    }
  }
}

// Expressions separated by commas up to closer (at least one).
bool ExprList(MacroList* list, uint8_t closer) {
  while (true) {
    // Empty positions are refused, because Expression returns null on a comma or closer.
    // By-reference items are refused too, since this does not go through Argument.
    MacroNode* e = Expression();
    if (!e) return false;
    ListAdd(list, e);
    if (TT() == TK_COMMA) {
      ++s_pos;
      continue;
    }
    if (TT() != closer) return false;
    ++s_pos;
    return true;
  }
}

MacroNode* Argument() {
  if (TT() == TK_BYREF) {
    ++s_pos;
    MacroNode* e = Expression();
    if (!e) return nullptr;
    // The by-reference mark must cover the whole argument: @x is accepted, @x + 1 is refused
    // because its root is the plus node.
    if (e->kind != NK_NAME) {
      FreeExpression(e);
      return nullptr;
    }
    // Changing the kind in place works because both kinds own just their text and are freed alike.
    e->kind = NK_REFNAME;
    return e;
  }
  return Expression();
}

// Lets a rule drop its partial tree and report failure in one step. A rule that gets null back
// from a sub-rule frees only what it holds itself.
MacroNode* Fail(MacroNode* n) {
  FreeExpression(n);
  return nullptr;
}

MacroNode* NumberLiteral(const MacroToken& t) {
  // The value is the run-time's text-to-number conversion of the whole token
  // (the one VAL uses), so a macro literal equals the same number read from
  // text, and a token of 64 characters or more is 0 as that conversion says.
  uint32_t len = t.length;
  const char* dot = static_cast<const char*>(memchr(t.text, '.', len));
  double v = NumFromText(t.text, len);
  // Without a dot, 1 gives NK_ONE, 250 gives NK_WORD, 12000 gives NK_INT and 40000 falls through
  // to NK_DOUBLE. A dot forces NK_DOUBLE even for 1.0.
  if (!dot && v < 32768) {
    if (v == 0) return NodeNew(NK_ZERO);
    if (v == 1) return NodeNew(NK_ONE);
    // The split at 10000 also matters to AliasLeftAllowed, which accepts NK_WORD before "->" but
    // not NK_INT.
    MacroNode* n = NodeNew(v < 10000 ? NK_WORD : NK_INT);
    n->value = uint16_t(v);
    return n;
  }
  MacroNode* n = NodeNew(NK_DOUBLE);
  n->number = v;
  if (dot) {
    // For 3.14, pos is 1 and dec is 2, so extra becomes 2 and value becomes 10 + 2 + 1 = 13. For
    // 40000, without a dot, value becomes 9 + 1 = 10.
    uint32_t pos = uint32_t(dot - t.text);
    uint32_t dec = len - pos - 1;
    n->extra = uint16_t(dec);
    n->value = uint16_t((pos > 10 ? pos : 10) + dec + 1);
  } else {
    n->value = uint16_t((len > 9 ? len : 9) + 1);
  }
  return n;
}

// Rule 5: a codeblock or an array literal ("{" is the current token).
MacroNode* Braces() {
  ++s_pos;
  if (TT() == TK_BAR) {
    ++s_pos;
    MacroNode* b = NodeNew(NK_BLOCK);
    b->list = ListNew();
    b->list2 = ListNew();
    if (TT() == TK_BAR) {
      ++s_pos;
    } else {
      while (true) {
        if (TT() != TK_IDENT || Tok().innerMacro) return Fail(b);
        // The cut comes before the duplicate test, so two parameters that agree in their first 57
        // characters count as the same name.
        uint32_t n = Tok().length > 57 ? 57 : Tok().length;
        char* name = TextDup(Tok().text, n);
        for (uint16_t i = 0; i < b->list->count; ++i)
          if (strcmp(static_cast<char*>(b->list->items[i]), name) == 0) {
            // The name is not in the list yet, so Fail would not free it.
            MemFree(name);
            return Fail(b);
          }
        ListAdd(b->list, name);
        ++s_pos;
        if (TT() == TK_COMMA) {
          ++s_pos;
          continue;
        }
        if (TT() != TK_BAR) return Fail(b);
        ++s_pos;
        break;
      }
    }
    if (TT() == TK_RBRACE) return Fail(b);
    if (!ExprList(b->list2, TK_RBRACE)) return Fail(b);
    return b;
  }
  // Elements follow the argument rules: {} has no elements and {1,,2} has three, the middle one
  // NIL.
  MacroNode* a = NodeNew(NK_ARRAY);
  a->list = ListNew();
  if (!ArgList(a->list, TK_RBRACE)) return Fail(a);
  return a;
}

// Rule 4: an identifier (the current token), with or without the prefix.
MacroNode* Identifier(bool prefix) {
  const MacroToken& t = Tok();
  bool isIf = t.length == 2 && memcmp(t.text, "IF", 2) == 0 && !t.innerMacro;
  // IF is taken as a plain name only when it ends the text; before anything else but a parenthesis
  // the text is refused.
  if (isIf && TT(1) != TK_LPAREN && TT(1) != TK_END) return nullptr;
  MacroNode* n;
  if (t.innerMacro) {
    // A name with a macro inside is kept as text, marked by flag1, and is copied from untouched
    // instead of text. The leading & was consumed as a separate token, so it is put back in front,
    // which is what the extra byte is for.
    n = NodeNew(NK_STRING);
    n->flag1 = 1;
    uint32_t extra = prefix ? 1 : 0;
    n->text = static_cast<char*>(MemAlloc(t.length + extra + 1));
    if (prefix) n->text[0] = '&';
    memcpy(n->text + extra, t.untouched, t.length);
    n->text[t.length + extra] = 0;
  } else {
    n = NodeNew(NK_NAME);
    n->text = TextDup(t.text, t.length > kNameMax ? kNameMax : t.length);
  }
  n->prefix = prefix;
  uint8_t inner = t.innerMacro;
  ++s_pos;
  if (prefix && TT() == TK_DOT) ++s_pos;  // the macro terminator
  if (TT() != TK_LPAREN) return n;
  ++s_pos;
  // The name node becomes the call node and keeps its text; flag1 now tells whether that text
  // holds an inner macro.
  n->kind = NK_CALL;
  n->flag1 = inner;
  if (!inner && strcmp(n->text, "_GET_") == 0) {
    MemFree(n->text);
    n->text = TextDup("__GET", 5);
  }
  n->list = ListNew();
  if (!ArgList(n->list, TK_RPAREN)) return Fail(n);
  // A name that comes from a macro is not known at this point, so argument counts are checked for
  // literal names alone.
  if (!prefix && !inner) {
    if (strcmp(n->text, "IF") == 0 || strcmp(n->text, "IIF") == 0) {
      // An omitted last branch still counts: IF(a,b,) has three arguments because ArgList adds a
      // NIL after the comma.
      if (n->list->count != 3) return Fail(n);
    } else {
      // Three outcomes: -1 is a reserved function with a wrong count, 0 an ordinary function, and
      // a positive number the opcode kept in extra. SUBS(c,2) matches SUBSTR by abbreviation and
      // gives 189; LEN() gives -1 and refuses the text.
      int op = MacroReservedOpcode(n->text, n->list->count);
      if (op < 0) return Fail(n);
      n->extra = uint16_t(op);
    }
  }
  return n;
}

// Rule 3.
MacroNode* Primary(bool prefix) {
  // The reference stays bound to this token, so t can still be read after s_pos has moved on.
  const MacroToken& t = Tok();
  switch (t.type) {
    case TK_NIL: {
      ++s_pos;
      MacroNode* n = NodeNew(NK_NIL);
      n->prefix = prefix;
      return n;
    }
    case TK_NUMBER:
      if (prefix) return nullptr;
      ++s_pos;
      return NumberLiteral(t);
    case TK_STRING: {
      if (prefix) return nullptr;
      ++s_pos;
      // The token length includes both delimiters, hence the 2 taken off here and the copy
      // starting one character in.
      uint32_t len = uint32_t(t.length) - 2;
      if (len == 0) return NodeNew(NK_NULLSTR);
      MacroNode* n = NodeNew(NK_STRING);
      n->text = TextDup(t.untouched + 1, len);
      // Records that the literal contains an &, so that later stages need not search the text
      // again.
      n->flag2 = memchr(n->text, '&', len) != nullptr;
      return n;
    }
    case TK_TRUE:
    case TK_FALSE: {
      if (prefix) return nullptr;
      ++s_pos;
      MacroNode* n = NodeNew(NK_LOGICAL);
      n->value = t.type == TK_TRUE;
      return n;
    }
    case TK_IDENT:
      return Identifier(prefix);
    case TK_LPAREN: {
      ++s_pos;
      MacroNode* n = NodeNew(NK_LIST);
      n->prefix = prefix;
      n->list = ListNew();
      // Empty parentheses become a list holding one NIL, unlike an empty argument list. Between
      // items no position may be left out: (a,,b) is refused.
      if (TT() == TK_RPAREN) {
        ++s_pos;
        ListAdd(n->list, NodeNew(NK_NIL));
        return n;
      }
      while (true) {
        MacroNode* a = Argument();
        if (!a) return Fail(n);
        ListAdd(n->list, a);
        if (TT() == TK_COMMA) {
          ++s_pos;
          continue;
        }
        if (TT() != TK_RPAREN) return Fail(n);
        ++s_pos;
        return n;
      }
    }
    case TK_LBRACE:
      if (prefix) return nullptr;
      return Braces();
    default:
      return nullptr;
  }
}

// What may stand on the left of "->": a plain name, a small integer, a
// parenthesised list, an indexed term (or another aliased expression).
bool AliasLeftAllowed(const MacroNode* n) {
  switch (n->kind) {
    case NK_NAME: case NK_ZERO: case NK_ONE: case NK_WORD: case NK_LIST: case NK_INDEX: case NK_ALIASED:
      return true;
    default:
      return false;
  }
}

// Rule 7.
MacroNode* Postfix(MacroNode* n) {
  // Set while the previous step was a subscript, so adjacent brackets share one node: a[1][2]
  // builds the same NK_INDEX, with list 1, 2, as a[1,2].
  MacroNode* lastIndex = nullptr;
  while (true) {
    uint8_t t = TT();
    if (t == TK_LINDEX) {
      ++s_pos;
      if (!lastIndex) {
        MacroNode* x = NodeNew(NK_INDEX);
        x->node3 = n;
        x->list = ListNew();
        n = x;
      }
      if (!ExprList(n->list, TK_RBRACKET)) return Fail(n);
      lastIndex = n;
      continue;
    }
    // A send or alias ends the run of subscripts; the next bracket then indexes that new term with
    // a node of its own.
    lastIndex = nullptr;
    if (t == TK_SEND) {
      ++s_pos;
      if (TT() != TK_IDENT || Tok().innerMacro) return Fail(n);
      MacroNode* s = NodeNew(NK_SEND);
      s->node3 = n;
      s->text = TextDup(Tok().text, Tok().length > 57 ? 57 : Tok().length);
      s->list = ListNew();
      // The new node becomes the root before its arguments are parsed, so a failure there releases
      // the receiver along with it. The alias branch does the same.
      n = s;
      ++s_pos;
      if (TT() == TK_LPAREN) {
        ++s_pos;
        // Tells o:x() from o:x, which both have an empty list.
        s->flag1 = 1;
        if (!ArgList(s->list, TK_RPAREN)) return Fail(n);
      }
      if (TT() == TK_ALIAS) return Fail(n);
      continue;
    }
    if (t == TK_ALIAS) {
      if (!AliasLeftAllowed(n)) return Fail(n);
      ++s_pos;
      MacroNode* a = NodeNew(NK_ALIASED);
      a->left = n;
      n = a;
      // A name followed by a parenthesis is not taken here and ends in the refusal below: a->f(1)
      // fails, while a->(f(1)) passes through the list branch.
      if (TT() == TK_IDENT && TT(1) != TK_LPAREN) {
        if (Tok().innerMacro) return Fail(n);
        MacroNode* r = NodeNew(NK_NAME);
        r->text = TextDup(Tok().text, Tok().length > kNameMax ? kNameMax : Tok().length);
        a->right = r;
        ++s_pos;
      } else if (TT() == TK_LPAREN) {
        ++s_pos;
        MacroNode* r = NodeNew(NK_LIST);
        r->list = ListNew();
        a->right = r;
        a->flag1 = 1;
        if (!ExprList(r->list, TK_RPAREN)) return Fail(n);
      } else if (TT() == TK_MACRO) {
        ++s_pos;
        if (TT() != TK_IDENT) return Fail(n);
        // Identifier also consumes a following argument list, so the right side may be an NK_CALL
        // as well as a name.
        MacroNode* r = Identifier(true);
        if (!r) return Fail(n);
        a->right = r;
        a->flag2 = 1;
      } else {
        return Fail(n);
      }
      continue;
    }
    return n;
  }
}

MacroNode* UnaryTerm() {
  uint8_t t = TT();
  if (t == TK_NOT) {
    ++s_pos;
    if (TT() == TK_END) return nullptr;
    // The operand is everything up to the end of the enclosing expression, not just one term,
    // which is why the negation has to be moved afterwards.
    MacroNode* e = Expression();
    if (!e) return nullptr;
    if (IsAssignKind(e->kind)) return Fail(e);
    // The negation goes onto the leftmost operand of an .AND./.OR. chain.
    MacroNode** slot = &e;
    while ((*slot)->kind == NK_AND || (*slot)->kind == NK_OR) slot = &(*slot)->left;
    *slot = Unary(NK_NOT, *slot);
    return e;
  }
  if (t == TK_MINUS || t == TK_PLUS) {
    ++s_pos;
    if (TT() == TK_NOT) return nullptr;
    // The sign takes one term and no operator, so it binds tighter than even the power operator:
    // -2 ^ 2 becomes (-2) ^ 2. A plus sign leaves no node.
    MacroNode* e = UnaryTerm();
    if (!e) return nullptr;
    if (IsAssignKind(e->kind)) return Fail(e);
    return t == TK_MINUS ? Unary(NK_NEGATE, e) : e;
  }
  if (t == TK_INC || t == TK_DEC) {
    ++s_pos;
    uint8_t u = TT();
    // An increment or decrement may not be followed directly by a sign or .NOT., though another
    // increment or decrement is let through.
    if (u == TK_NOT || u == TK_PLUS || u == TK_MINUS) return nullptr;
    MacroNode* e = UnaryTerm();
    if (!e) return nullptr;
    if (IsAssignKind(e->kind)) return Fail(e);
    return Unary(t == TK_INC ? NK_PREINC : NK_PREDEC, e);
  }
  bool prefix = false;
  if (t == TK_MACRO) {
    ++s_pos;
    if (TT() == TK_END) return nullptr;
    // Primary decides what the macro sign may precede: an identifier, a parenthesised list or NIL.
    prefix = true;
  }
  MacroNode* p = Primary(prefix);
  if (!p) return nullptr;
  return Postfix(p);
}

MacroNode* Expression() {
  MacroNode* left = UnaryTerm();
  if (!left) return nullptr;
  uint8_t t = TT();
  if (!IsBinaryToken(t)) return left;
  ++s_pos;
  uint8_t u = TT();
  if (u == TK_END) return Fail(left);
  if (u == TK_NOT && !NotMayFollow(t))
    return Fail(left);
  MacroNode* right = Expression();
  if (!right) return Fail(left);
  return Combine(BinaryKindOf(t), left, right);
}

}  // namespace

MacroNode* MacroParse() {
  s_pos = 0;
  MacroNode* n = Expression();
  if (!n) return nullptr;
  // Tokens left over after a complete expression, such as a second term with no operator between,
  // make the whole text fail.
  if (TT() != TK_END) return Fail(n);
  uint8_t k = n->kind;
  // These kinds are refused just as the root of the text. The same expression in parentheses
  // passes, since its root is then an NK_LIST.
  if (k == NK_SEND || IsAssignKind(k) || k == NK_EQ || k == NK_PREINC || k == NK_PREDEC) return Fail(n);
  return n;
}
