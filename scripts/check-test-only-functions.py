#!/usr/bin/env python3
"""Fails when a public function of kit/, app/, communicator/ or platform/ is
called only from tests, or a public hook is set only by tests.

A public function is a free function or a public member function declared in
a header under kit/, app/, communicator/ or platform/ (not operators,
constructors, destructors, overrides, Qt signals, friends, `= default` or
`= delete`). It counts as used when its
name is called or referenced in production code (kit/, app/, communicator/,
platform/, outside every tests/ folder and bench/) anywhere but in its own
declarations and definitions, from a function that production reaches
itself. Functions that have no production caller yet for a good reason are
listed with that reason in test-only-allowlist.txt; an entry that is no
longer test-only, or names nothing, fails too, and so does one for a
function that nothing calls at all, tests and bench included: remove such a
function with its entry.

Callers: a use counts only when the public function whose body holds it is
reached from production itself, worked out as a fixed point from the uses
that sit in no public function (main, a file's own helpers, private
members, overrides, constructors) and from what the meta-object reaches by
name. A function called only by test-only functions, or by an allow-listed
one (its entry says nothing calls it), is test-only too, and so is one whose
only production call is its own.

Overloads are told apart: a call counts for the forms that take its number
of arguments and, among several, for those whose parameter types fit what
the call's text shows of its arguments (literals, `Type::`/`Type(` forms,
and variables by their declaration in the same file); when nothing can be
told it counts for all of them. An overloaded function's entry carries its
parameter types: `ExtrasData::getCall(Date)`.

Members are told apart by class where the call shows it: `x.name(` and
`x->name(` count for the class x is declared with (a local or parameter of
the function, which hides a member of that name, else a member of the
function's own class in the same file or the header beside it, through a
smart pointer too; an `auto` from `new Foo`, `make_unique<Foo>`, `Foo(…)`,
`Foo::shared()`, a call whose declared return type tells, `weak.lock()` of a
`std::weak_ptr<Foo>` or `held.get()` of a smart pointer or `Atomic`, a
member too; `this`, and a capture or `auto` from `shared_from_this()`,
`weak_from_this()` or `QPointer(this)`; the declared return type of a call
before it, a private member's too; a member of a member, `d->part.name()`,
by the body of the class that holds it or of a base; a range-for's `auto` by
the class its container holds, `std::vector<std::shared_ptr<Foo>>` giving
Foo; a name no class of ours has by the one class its aliases elsewhere
stand for), its bases and the classes derived from it. A member of the
function's own class is looked up wherever the class's body is, so
FooParts.cpp sees Foo's members.
When the receiver's class cannot be told, the call counts only for a name
that no other class of ours declares; a function reached only through such
calls is reported as unknown (--unknown) rather than as used or unused. Such
a call counts only for functions declared in folders its own may include as
the LAYERS files order them (scripts/check-folder-layers.py holds every
include to that order): kit/calls cannot see a class of app/ask. A
constructor's parameters are found past its member initialisers.
`Alias::name` counts for the class a `using Alias = …;` of the file or of
the header beside it names, never as another file's template parameter
that happens to share the alias's name.

Templates: a receiver whose type is a parameter of the template around the
call (`T::shared()`, `t.encode()` or `self().didInsert()` with `t` or
`self()` of type `T`) names no class by itself. The call counts for the
classes production instantiates that template with at that parameter: an
explicit argument (`orShared<Foo>(…)`, a base `Record<Foo>`), or one
deduced from an argument of a function template whose parameter is of
that type or a container of it (`orShared(foo_)`, `filtered(windows)`, a
lambda's copy of a member, `[given = config_.chat] { orShared(given); }`);
an argument that is itself a template parameter stands for what its own
template is instantiated with. A template that production never
instantiates so makes the call count for none.

Hooks: a public `std::function` member (or one of an alias of it) that
production never sets, neither where it is declared nor by `x.hook = …`,
a designated initialiser, a positional one that names the class
(`Request{pts, callback}`) or its own class's code, is as dead as an
uncalled function and fails the same way.

Reasons: an entry's reason is a sentence that says why. One that begins
with a stock label ("no caller", "no caller in the system", "test observer",
"test hook", "test seam", "test helper", "observer", "bench observer",
"developer use", "test only", "not used", "unused", "API", "internal") must
follow the label with ":" and a clause of four words or more; a bare label,
words between the label and its colon ("no caller yet: …") or a shorter
clause ("test hook: fake timers") fail. A reason that waits (it says "yet",
"later", "until", "not wired" or "not built") names the open issue it waits
for by tag (R91): one of the tags listed in open-issues.txt beside the
allow-list, and no other; without one it fails, and the function is wired,
removed or given the reason it stands for now.

What the running app reaches without a call in the text counts as a
production use too: a member that overrides a Qt virtual without saying
`override` (read from the installed Qt headers), the
accessors of a Q_PROPERTY whose name a production string holds, a slot or
Q_INVOKABLE invoked by its name in a string or called by name from a
script in one (`bridge.postMessage(body)`), and any name in a .ui, .qml or
.js file.

Limits: the check reads text, not a compiler's view. Hooks set by an
aggregate's position (`Button{title, action}`) are not seen; implicit calls
(range-for's begin/end, nlohmann's to_json, Qt's qHash) are not looked for.

Usage: check-test-only-functions.py [--explain NAME | --list-in DIRS | --unknown]
  --explain NAME  where the function or hook NAME (or Class::name) is found used
  --list-in DIRS  lists the functions without a production caller and
                  without an allow-list entry declared in the comma-separated
                  DIRS (e.g. app,platform); no verdict
  --unknown       lists the functions reached only through a receiver of
                  unknown class
"""

import re
import sys
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ALLOWLIST = Path(__file__).resolve().parent / "test-only-allowlist.txt"
# The open issues' tags, one a line with its title; a "later" entry names one.
OPEN_ISSUES = Path(__file__).resolve().parent / "open-issues.txt"
SOURCE_DIRS = ("kit", "app", "communicator", "platform")
# Where the public functions that need a production caller are declared.
COLLECTED = ("kit", "app", "communicator", "platform")
# Where public functions are read: the allow-list may carry reasons for all
# of them, and an entry that no longer applies fails wherever it is.
READ = ("kit", "app", "communicator", "platform")
TEST_DIRS = ("tests",)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
# Names the language or a library calls on our behalf.
IMPLICIT_NAMES = {"begin", "end", "cbegin", "cend", "rbegin", "rend", "to_json", "from_json",
                  "qHash", "swap"}
# Namespaces whose functions are customisation points of other libraries.
FOREIGN_NAMESPACES = {"std", "nlohmann"}

# Only at `#`, `/`, quotes and literal prefixes can a match start; the
# lookahead lets the scan skip everything else quickly.
CLEAN_RE = re.compile(
    r"""(?=[#/"'RuUL])(?:
        (?P<pp>\#(?:[^\n]*\\\n)*[^\n]*)
      | (?P<line>//[^\n]*)
      | (?P<block>/\*.*?\*/)
      | (?P<raw>(?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)")
      | (?P<str>(?:u8|[uUL])?"(?:\\.|[^"\\\n])*")
      | (?P<chr>(?:u8|[uUL])?'(?:\\.|[^'\\\n])+'))""",
    re.S | re.X)
DIGIT_SEPARATOR_RE = re.compile(r"(?<=\d)'(?=\d)")
# `>>` stays two tokens: it closes two template argument lists as often.
TOKEN_RE = re.compile(r"[A-Za-z_]\w*|\d[\w'.]*|::|->|[=!<>+\-*/%&|^]=|&&|\|\||\S")
IDENT_RE = re.compile(r"[A-Za-z_]\w*$")
SCRIPT_CALL_RE = re.compile(r"\.\s*([A-Za-z_]\w*)\s*\(")
MACRO_RE = re.compile(r"[A-Z][A-Z0-9]*_[A-Z0-9_]*$")
CAPS_RE = re.compile(r"[A-Z][A-Z0-9_]+$")
KEYWORDS = {
    "alignas", "alignof", "auto", "bool", "char", "const", "constexpr", "consteval", "constinit",
    "decltype", "double", "explicit", "extern", "float", "friend", "if", "inline", "int", "long",
    "mutable", "noexcept", "register", "requires", "return", "short", "signed", "sizeof",
    "static", "static_assert", "template", "thread_local", "typename", "unsigned", "virtual",
    "void", "volatile", "while", "for", "switch", "catch", "throw", "new", "delete", "this",
    "nullptr", "true", "false", "typeid", "co_await", "co_return", "co_yield",
    "static_cast", "dynamic_cast", "const_cast", "reinterpret_cast"}
SPECIFIERS = {"static", "inline", "virtual", "explicit", "constexpr", "consteval", "extern",
              "friend", "Q_INVOKABLE", "Q_SLOT"}
OPEN = {"(": ")", "[": "]", "{": "}"}
BRACKETS = frozenset("()[]{}")


def blank(text):
    return "\n".join(" " * len(part) for part in text.split("\n"))


def clean(text, strings=None):
    """Comments and preprocessor lines become blanks, literals become empty
    literals padded to their length; line numbers stay. The literals that
    are one identifier go into strings."""
    def repl(m):
        s = m.group(0)
        if m.lastgroup in ("pp", "line", "block"):
            return blank(s)
        if strings is not None and m.lastgroup == "str" and IDENT_RE.match(s[1:-1]):
            strings.add(s[1:-1])
        # A script in a literal (a page's JavaScript) calls an object's
        # invocables by name: `bridge.postMessage(body)`.
        if strings is not None and m.lastgroup in ("str", "raw"):
            strings.update(SCRIPT_CALL_RE.findall(s))
        return '""' + blank(s[2:])
    return CLEAN_RE.sub(repl, DIGIT_SEPARATOR_RE.sub("0", text))


class Source:
    def __init__(self, path, text):
        self.path = path
        self.rel = path.relative_to(ROOT).as_posix()
        self.strings = set()  # identifiers named in string literals
        self.text = clean(text, self.strings)
        self.header = None  # Foo.h beside Foo.cpp
        self.tokens = TOKEN_RE.findall(self.text)
        self.match = self._match_brackets()
        self.declarators = set()  # token indexes of declared or defined function names
        self.idents = set(self.tokens)
        self.template_parameters = self._template_parameters()
        self.aliases = self._aliases()
        self._offsets = None
        self._openers = None
        self._bodies = None
        self._top_bodies = None

    def line(self, index):
        if self._offsets is None:
            self._offsets = [m.start() for m in TOKEN_RE.finditer(self.text)]
        return self.text.count("\n", 0, self._offsets[index]) + 1

    def _match_brackets(self):
        match = {}
        stack = []
        tokens = self.tokens
        for i in [i for i, t in enumerate(tokens) if t in BRACKETS]:
            t = tokens[i]
            if t in OPEN:
                stack.append(i)
                continue
            while stack and OPEN[tokens[stack[-1]]] != t:
                stack.pop()  # unbalanced text: drop the opener
            if stack:
                match[stack.pop()] = i
        return match

    def _template_parameters(self):
        """Names of template parameters (`Derived` in `Derived::name()`)."""
        names = set()
        t = self.tokens
        for i in [i for i, x in enumerate(t) if x == "template"]:
            if i + 1 >= len(t) or t[i + 1] != "<":
                continue
            depth = 0
            for k in range(i + 1, min(i + 200, len(t) - 1)):
                if t[k] == "<":
                    depth += 1
                elif t[k] == ">":
                    depth -= 1
                    if depth == 0:
                        break
                if (t[k + 1] in (",", ">", "=") and IDENT_RE.match(t[k])
                        and (IDENT_RE.match(t[k - 1]) or t[k - 1] == ".")):
                    names.add(t[k])
        return names

    def _aliases(self):
        """`using P = ns::Protocol;` as {"P": "Protocol"}."""
        aliases = {}
        t = self.tokens
        for i in [i for i, x in enumerate(t) if x == "using"]:
            if i + 3 >= len(t) or t[i + 2] != "=" or not IDENT_RE.match(t[i + 1]):
                continue
            depth = 0
            last = None
            for k in range(i + 3, min(i + 60, len(t))):
                if t[k] in ("<", "("):
                    depth += 1
                elif t[k] in (">", ")"):
                    depth -= 1
                elif t[k] == ";":
                    break
                elif depth == 0 and IDENT_RE.match(t[k]) and t[k] != "typename":
                    last = t[k]
            if last:
                aliases[t[i + 1]] = last
        return aliases

    def skip(self, i):
        """Index after the bracket group that opens at i."""
        return self.match.get(i, len(self.tokens) - 1) + 1

    def opener(self, close):
        """Index of the bracket that the one at close closes."""
        if self._openers is None:
            self._openers = {v: k for k, v in self.match.items()}
        return self._openers.get(close)

    def class_bodies(self):
        """{class name: (index of `{`, index of `}`)} of the classes this
        file defines."""
        if self._bodies is None:
            self._bodies = {}
            t = self.tokens
            for i, tok in enumerate(t):
                if tok not in ("class", "struct") or i + 1 >= len(t) or not IDENT_RE.match(t[i + 1]):
                    continue
                if i > 0 and t[i - 1] in ("enum", "friend", "<", ","):
                    continue
                name = None
                for k in range(i + 1, min(i + 80, len(t))):
                    if t[k] in (";", "(", ")", "=", ">"):
                        break
                    if t[k] == ":" or t[k] == "{":
                        name = next((x for x in reversed(t[i + 1:k]) if IDENT_RE.match(x) and x != "final"
                                     and not MACRO_RE.match(x)), None)
                        brace = k if t[k] == "{" else next((b for b in range(k, min(k + 200, len(t)))
                                                            if t[b] in ("{", ";")), None)
                        if name and brace is not None and t[brace] == "{" and brace in self.match:
                            self._bodies.setdefault(name, (brace, self.match[brace]))
                        break
        return self._bodies

    def enclosing_class(self, index):
        """The class whose code holds the token: the innermost class body
        around it, else the `Foo::` of the member function defined before it."""
        best = None
        for name, (open_, close) in self.class_bodies().items():
            if open_ < index < close and (best is None or open_ > best[1]):
                best = (name, open_)
        if best is not None:
            return best[0]
        start = self.function_start(index)
        if start is None:
            return None
        t = self.tokens
        for j in range(start, max(0, start - 40), -1):
            if t[j] == "::" and j > 0 and IDENT_RE.match(t[j - 1]) and t[j - 1][0].isupper():
                return t[j - 1]
            if t[j] in (";", "}"):
                break
        return None

    def function_start(self, index):
        """Index of the `(` of the parameter list of the outermost function
        body (outside any class body) around the token, or None."""
        if self._top_bodies is None:
            self._top_bodies = []
            t = self.tokens
            depth_end = -1
            for open_, close in sorted(self.match.items()):
                if t[open_] != "{" or open_ < depth_end:
                    continue
                if open_ > 0 and t[open_ - 1] in (")", "const", "override", "noexcept", "final", "mutable"):
                    k = open_ - 1
                    while k >= 0 and t[k] != ")":
                        k -= 1
                    opener = self.opener(k) if k >= 0 else None
                    if opener is not None:
                        opener = self.parameters_before_initialisers(opener)
                        self._top_bodies.append((open_, close, opener))
                        depth_end = close
        for open_, close, opener in self._top_bodies:
            if open_ < index < close:
                return opener
        return None

    def parameters_before_initialisers(self, opener):
        """A constructor's body follows its member initialisers
        (`: QWidget(parent), content_(&content) {`): the `(` of its
        parameter list, not of the last initialiser."""
        t = self.tokens
        o = opener
        while o >= 3 and IDENT_RE.match(t[o - 1]) and t[o - 2] in (":", ","):
            before = self.opener(o - 3) if t[o - 3] in (")", "}") else None
            if before is None:
                break
            if t[o - 2] == ":":
                return before if t[o - 3] == ")" else opener
            o = before
        return opener

    def declared_classes(self, name):
        """The classes every declaration of a name in this file tells."""
        out = set()
        t = self.tokens
        for j, tok in enumerate(t):
            if tok == name and j + 1 < len(t) and t[j + 1] in (";", "=", "{") and j > 0 \
                    and t[j - 1] not in (".", "->", "::"):
                found = declared_class(self, name, j + 1, j - 1)
                if found is not None:
                    out.add(found)
        return out

    def own_class(self):
        """The class `this` means in Foo.cpp: Foo, when its header declares it."""
        stem = self.path.stem
        header = self.header if self.header is not None else self
        return stem if stem in header.idents else None


CLASS_KEYS = {"struct", "class", "union", "public", "protected", "private"}

# Statements of a class body that declare no data member.
FIELD_EXCLUDED = {"using", "typedef", "friend", "static", "static_assert", "template", "enum", "class",
                  "struct", "union", "public", "private", "protected", "constexpr", "Q_OBJECT", "Q_GADGET",
                  "Q_PROPERTY", "}", ";"}


class Scope:
    def __init__(self, kind, name, path, public, access=None):
        self.kind = kind  # "namespace" or "class"
        self.name = name
        self.path = path
        self.public = public
        self.access = access
        self.slots = False  # in a `slots:` section
        self.properties = {}  # accessor name -> Q_PROPERTY name
        self.fields = 0  # non-static data members so far, for positional initialisers


def split_top(tokens):
    """Tokens split at the commas outside brackets (angle brackets of a
    template name included)."""
    parts, part, depth = [], [], 0
    for k, tok in enumerate(tokens):
        if tok in ("(", "[", "{"):
            depth += 1
        elif tok in (")", "]", "}"):
            depth -= 1
        elif tok == "<" and k > 0 and IDENT_RE.match(tokens[k - 1]):
            depth += 1
        elif tok == ">" and depth > 0:
            depth -= 1
        elif tok == "," and depth == 0:
            parts.append(part)
            part = []
            continue
        part.append(tok)
    if part or parts:
        parts.append(part)
    return parts


TYPE_WORDS = {"int", "long", "short", "char", "bool", "double", "float", "unsigned", "signed",
              "auto", "void"}
QUALIFIERS = {"const", "volatile", "&", "&&", "*", "struct", "class", "typename"}


def parameters(tokens):
    """(types, least, most) of a parameter list: each type as text without
    qualifiers or the parameter's name; most is None after `...`."""
    if tokens == ["void"]:
        return [], 0, 0
    types, least, most = [], 0, 0
    for part in split_top(tokens):
        if part == ["..."] or (part and part[-1] == "..."):
            return types, least, None
        default = "=" in part
        if default:
            part = part[:part.index("=")]
        if (len(part) > 1 and IDENT_RE.match(part[-1]) and part[-1] not in TYPE_WORDS
                and part[-2] != "::" and part[-2] not in ("struct", "class", "typename")):
            part = part[:-1]  # the parameter's name
        if len(part) > 1 and part[-1] == "]":
            part = part[:part.index("[")] + ["*"]
        # Names of a function type's own parameters (`void(int count)`) go too.
        part = [x for k, x in enumerate(part)
                if not (0 < k < len(part) - 1 and IDENT_RE.match(x) and x not in TYPE_WORDS
                        and part[k + 1] in (",", ")") and part[k - 1] not in ("(", ",", "::", "<"))]
        words = [x for x in part if x not in QUALIFIERS]
        text = ""
        for x in words:
            if text and IDENT_RE.match(x) and IDENT_RE.match(text[-1]):
                text += "-"
            text += x
        types.append(text)
        most += 1
        if not default:
            least = most
    return types, least, most


class Function:
    def __init__(self, name, scope, static, source, index, params=((), 0, 0)):
        self.name = name
        self.types, self.least, self.most = params
        self.path = scope.path
        self.is_member = scope.kind == "class"
        self.cls = scope.name if self.is_member else None
        self.namespaces = {p for p in scope.path}
        self.static = static
        self.file = source.rel
        self.line = source.line(index)

    @property
    def qualified(self):
        path = list(self.path)
        if path and path[0] == "mnemix":
            path = path[1:]
        return "::".join(path + [self.name])

    @property
    def signature(self):
        return f"{self.qualified}({','.join(self.types)}{',...' if self.most is None else ''})"

    def takes(self, count):
        return self.least <= count and (self.most is None or count <= self.most)


class Parser:
    """Walks namespace and class scopes; skips function bodies and
    initialisers. Collects public function declarations and class bases."""

    def __init__(self, source, collect):
        self.s = source
        self.t = source.tokens
        self.collect = collect
        self.functions = []
        self.hooks = []
        self.bases = defaultdict(set)
        self.classes = set()

    def run(self):
        i = 0
        n = len(self.t)
        while i < n:
            i = self.scope(i, Scope("namespace", "", [], True))

    def scope(self, i, sc):
        t = self.t
        n = len(t)
        while i < n:
            tok = t[i]
            nxt = t[i + 1] if i + 1 < n else ""
            if tok == "}":
                return i + 1
            if tok == ";":
                i += 1
                continue
            if sc.kind == "class":
                if tok in ("public", "private", "protected"):
                    j = i + 1
                    slots = bool(t[j:j + 1]) and t[j] in ("slots", "Q_SLOTS")
                    if slots:
                        j += 1
                    if j < n and t[j] == ":":
                        sc.access = tok
                        sc.slots = slots
                        i = j + 1
                        continue
                if tok in ("signals", "Q_SIGNALS") and nxt == ":":
                    sc.access = "signals"
                    i += 2
                    continue
            if tok == "Q_PROPERTY" and nxt == "(" and sc.kind == "class":
                self.q_property(t[i + 2:self.s.skip(i + 1) - 1], sc)
            # Q_INVOKABLE and Q_SLOT mark the declaration they begin.
            if (MACRO_RE.match(tok) and tok not in ("Q_INVOKABLE", "Q_SLOT")) or (CAPS_RE.match(tok) and nxt == "("):
                i = self.s.skip(i + 1) if nxt == "(" else i + 1
                continue
            i = self.statement(i, sc)
        return i

    @staticmethod
    def q_property(tokens, sc):
        """`Q_PROPERTY(bool shown READ isShown WRITE setShown)`: the meta-object
        reaches isShown and setShown by the name "shown"."""
        words = ("READ", "WRITE", "RESET", "MEMBER", "NOTIFY", "BINDABLE")
        first = next((k for k, x in enumerate(tokens) if x in words), None)
        if first is None or first == 0:
            return
        name = tokens[first - 1]
        for k in range(first, len(tokens) - 1):
            if tokens[k] in ("READ", "WRITE", "RESET"):
                sc.properties[tokens[k + 1]] = name

    def statement(self, i, sc):
        t = self.t
        n = len(t)
        start = i
        while i < n:
            tok = t[i]
            if tok in ("(", "["):
                i = self.s.skip(i)
                continue
            if tok == "}":
                self.declaration(start, i, sc, None)
                return i
            if tok == ";":
                self.declaration(start, i, sc, None)
                return i + 1
            if tok == "{":
                head = self.head(start, i)
                if head is not None and t[head] == "namespace":
                    names = [x for x in t[head + 1:i] if IDENT_RE.match(x) and x != "inline"]
                    inner = Scope("namespace", names[-1] if names else "",
                                  sc.path + names, sc.public and bool(names))
                    return self.scope(i + 1, inner)
                if head is not None and t[head] == "extern" and i == head + 2:
                    return self.scope(i + 1, sc)
                if head is not None and t[head] in ("class", "struct", "union") and "(" not in t[head:i]:
                    name = self.class_head(head, i)
                    public = sc.public and (sc.kind == "namespace" or sc.access == "public")
                    inner = Scope("class", name, sc.path + [name], public,
                                  "private" if t[head] == "class" else "public")
                    self.classes.add(name)
                    i = self.scope(i + 1, inner)
                    start = i  # `} variable;` after the body
                    continue
                if head is not None and t[head] == "enum":
                    i = self.s.skip(i)
                    continue
                decl = self.declarator(start, i)
                if decl and self.is_body(decl, i):
                    self.declaration(start, i, sc, decl)
                    return self.s.skip(i)
                i = self.s.skip(i)  # an initialiser
                continue
            i += 1
        return i

    def head(self, start, end):
        """First token of the statement after template<...> and attributes."""
        t = self.t
        i = start
        while i < end:
            if t[i] == "template" and i + 1 < end and t[i + 1] == "<":
                i = self.skip_angle(i + 1, end)
            elif t[i] == "[":
                i = self.s.skip(i)
            elif t[i] in ("typedef", "inline") and i + 1 < end and t[i + 1] == "namespace":
                i += 1
            else:
                return i
        return None

    def skip_angle(self, i, end):
        depth = 0
        t = self.t
        while i < end:
            if t[i] == "<":
                depth += 1
            elif t[i] == ">":
                depth -= 1
                if depth == 0:
                    return i + 1
            elif t[i] in ("(", "["):
                i = self.s.skip(i)
                continue
            i += 1
        return i

    def class_head(self, head, end):
        t = self.t
        names = []
        i = head + 1
        while i < end:
            tok = t[i]
            if tok == "<":
                i = self.skip_angle(i, end)
                continue
            if tok == "[" or tok == "(":
                i = self.s.skip(i)
                continue
            if tok == ":":
                break
            if IDENT_RE.match(tok) and tok != "final" and not MACRO_RE.match(tok):
                names.append(tok)
            i += 1
        name = names[-1] if names else ""
        # Bases: the last name of each qualified base, template arguments aside.
        depth = 0
        last = None
        for tok in t[i + 1:end]:
            if tok == "<":
                depth += 1
            elif tok == ">":
                depth -= 1
            elif depth == 0 and tok == ",":
                if last:
                    self.bases[name].add(last)
                last = None
            elif depth == 0 and IDENT_RE.match(tok) and tok not in ("public", "private", "protected",
                                                                    "virtual"):
                last = tok
        if last:
            self.bases[name].add(last)
        return name

    def declarator(self, start, end):
        """The declared function of tokens [start, end): (name index, open,
        close) or None for anything else."""
        t = self.t
        i = self.head(start, end)
        if i is None:
            return None
        if t[i] in ("using", "typedef", "static_assert", "namespace", "enum", "class", "struct",
                    "union", "return"):
            return None
        angle = 0
        while i < end:
            tok = t[i]
            if tok == "operator":
                return None
            if tok == "(" and angle == 0:
                break
            if tok in ("(", "[", "{"):
                i = self.s.skip(i)
                continue
            if tok == "<" and i > start and IDENT_RE.match(t[i - 1]) and t[i - 1] not in KEYWORDS:
                angle += 1
            elif tok == ">" and angle > 0:
                angle -= 1
            elif tok == "=" and angle == 0:
                return None
            i += 1
        else:
            return None
        name = i - 1
        if name < start or not IDENT_RE.match(t[name]) or t[name] in KEYWORDS:
            return None
        if CAPS_RE.match(t[name]):
            return None
        close = self.s.skip(i) - 1
        if close >= end + 1:
            return None
        return name, i, close

    def is_body(self, decl, brace):
        """Whether the `{` at brace opens the body of the declared function
        (after qualifiers, a trailing return type or an initialiser list)."""
        t = self.t
        _, _, close = decl
        i = close + 1
        while i < brace:
            if t[i] == ":":
                # Constructor initialisers: the body follows a `)` or `}`.
                return t[brace - 1] in (")", "}", "...")
            if t[i] == "=":
                return False
            if t[i] in ("(", "["):
                i = self.s.skip(i)
                continue
            i += 1
        return True

    def declaration(self, start, end, sc, decl):
        if decl is None:
            decl = self.declarator(start, end)
        if decl is None:
            position = self.field(start, end, sc)
            if self.collect and sc.kind == "class" and sc.public and sc.access == "public":
                self.hook(start, end, sc, position)
            return
        t = self.t
        name, open_, close = decl
        prefix = t[start:name]
        self.s.declarators.add(name)
        if sc.kind == "class" and not self.s.is_test and not (self.collect and sc.public and sc.access == "public"):
            # What a member that is not collected returns still tells the
            # class of a call on it (`config().mode()`).
            returned = returned_class(prefix)
            if returned:
                MEMBER_RETURNS[(sc.name, t[name])].add(returned)
        if not self.collect or sc.kind == "namespace" and (not sc.public or
                                                           FOREIGN_NAMESPACES & set(sc.path)):
            return
        if not sc.public or (sc.kind == "class" and sc.access != "public"):
            return
        if prefix and prefix[-1] in ("~", "::"):
            return
        if sc.kind == "class" and t[name] == sc.name:
            return
        if "friend" in prefix or t[name] in IMPLICIT_NAMES:
            return
        if not [x for x in prefix if x not in SPECIFIERS and x not in ("[", "]")]:
            return  # a macro's call, not a declaration
        args = t[open_ + 1:close]
        if args and (args[0][0].isdigit() or args[0].startswith('"')):
            return  # `Type variable(1)`
        rest = t[close + 1:end]
        if "override" in rest or "final" in rest:
            return
        for k in range(len(rest) - 1):
            if rest[k] == "=" and rest[k + 1] in ("default", "delete"):
                return
        static = "static" in prefix and sc.kind == "class"
        fn = Function(t[name], sc, static, self.s, name, parameters(args))
        fn.property = sc.properties.get(t[name])
        fn.invocable = sc.slots or "Q_INVOKABLE" in prefix
        fn.virtual = "virtual" in prefix
        fn.returns = returned_class(prefix)
        self.functions.append(fn)


    def field(self, start, end, sc):
        """The place of a non-static data member among its class's, which
        a braced initialiser `Class{a, b}` fills in order; None for other
        statements."""
        t = self.t
        i = self.head(start, end) if sc.kind == "class" else None
        if i is None or i >= end or t[i] in FIELD_EXCLUDED or "static" in t[i:min(end, i + 3)]:
            return None
        sc.fields += 1
        return sc.fields - 1

    def hook(self, start, end, sc, position=None):
        """A public `std::function` member (or one of an alias of it): a
        hook that production has to set for it to do anything."""
        t = self.t
        i = self.head(start, end)
        if i is None:
            return
        while i < end and t[i] in ("mutable", "inline", "static", "const"):
            if t[i] == "static":
                return
            i += 1
        if t[i:i + 4] == ["std", "::", "function", "<"]:
            i = self.skip_angle(i + 3, end)
        elif t[i:i + 2] == ["function", "<"]:
            i = self.skip_angle(i + 1, end)
        elif i < end and t[i] in FUNCTION_ALIASES and (i + 1 >= end or t[i + 1] != "::"):
            i += 1
        else:
            return
        if i >= end or not IDENT_RE.match(t[i]) or t[i] in KEYWORDS:
            return
        rest = t[i + 1:end + 1]
        if rest and rest[0] not in (";", "=", "{", "}"):
            return
        hook = Function(t[i], sc, False, self.s, i)
        hook.has_default = bool(rest) and rest[0] in ("=", "{")
        hook.position = position
        self.hooks.append(hook)


def returned_class(prefix):
    """The class a function's declared return type names (a holder's
    class for `std::shared_ptr<Foo>`), or None."""
    words = [x for x in prefix if x not in SPECIFIERS and x not in QUALIFIERS and x not in ("[", "]")]
    if words and words[-1] == ">":
        m = angle_start(words, len(words) - 1)
        if m is None or m < 1 or words[m - 1] not in HOLDERS:
            return None
        inner = [x for x in words[m + 1:-1] if IDENT_RE.match(x)]
        return inner[-1] if inner and inner[-1][0].isupper() else None
    if words and IDENT_RE.match(words[-1]) and words[-1][0].isupper() and words[-1] not in KEYWORDS:
        return words[-1]
    return None


# What each member function returns, by (class, name), and each free
# function, by name: filled once the headers are parsed.
MEMBER_RETURNS = defaultdict(set)
FREE_RETURNS = defaultdict(set)
BASES = {}


def returns_of(cls, name):
    """The one class a member function of cls (or of a base) returns."""
    seen, todo = set(), [cls]
    while todo:
        c = todo.pop()
        if c in seen:
            continue
        seen.add(c)
        found = MEMBER_RETURNS.get((c, name))
        if found:
            return next(iter(found)) if len(found) == 1 else None
        todo.extend(BASES.get(c, ()))
    return None


# Names of `std::function` types (`using Handler = std::function<...>;`),
# filled before the headers are parsed.
FUNCTION_ALIASES = set()
FUNCTION_ALIAS_RE = re.compile(r"\busing\s+([A-Za-z_]\w*)\s*=\s*(?:std\s*::\s*)?function\s*<")


def angle_start(t, k, stops=()):
    """The `<` that opens the template argument list closing at t[k]; None
    when there is none or a stop token comes first."""
    depth = 0
    while k >= 0:
        if t[k] == ">":
            depth += 1
        elif t[k] == "<":
            depth -= 1
            if depth == 0:
                return k
        elif t[k] in stops:
            return None
        k -= 1
    return None


class Uses:
    """Where each name is called or referenced, by kind."""

    def __init__(self):
        # name -> list of (kind, qualifier, source, token index)
        self.by_name = defaultdict(list)

    def scan(self, source, names):
        t = source.tokens
        n = len(t)
        for i, tok in enumerate(t):
            if tok not in names or i in source.declarators:
                continue
            prev = t[i - 1] if i > 0 else ""
            nxt = t[i + 1] if i + 1 < n else ""
            opening = i + 1 if nxt == "(" else (self.template_call(t, i + 1) if nxt == "<" else None)
            call = opening is not None
            if prev in (".", "->"):
                if call:
                    self.by_name[tok].append(("member", receiver_class(source, i - 1), source, i,
                                              opening))
                continue
            if prev == "::":
                k = i - 2
                if k >= 0 and t[k] == ">":
                    opening_angle = angle_start(t, k)
                    k = -1 if opening_angle is None else opening_angle - 1
                qualifier = t[k] if k >= 0 and IDENT_RE.match(t[k]) else ""
                self.by_name[tok].append(("qualified", qualifier, source, i, opening))
                continue
            if call:
                self.by_name[tok].append(("call", None, source, i, opening))
            elif prev == "&":
                self.by_name[tok].append(("address", None, source, i, None))
            elif prev in ("(", ",", "=", "{", "return") and nxt in (",", ")", ";", "}"):
                # Passed, assigned, returned or given as a default argument.
                self.by_name[tok].append(("argument", None, source, i, None))

    @staticmethod
    def template_call(t, i):
        depth = 0
        for k in range(i, min(i + 40, len(t))):
            if t[k] == "<":
                depth += 1
            elif t[k] == ">":
                depth -= 1
                if depth == 0:
                    return k + 1 if k + 1 < len(t) and t[k + 1] == "(" else None
            elif t[k] in (";", "{", "}"):
                return None
        return None

    def find(self, fn, family, generic, overloads=None, family_of=None, classes=None, unknown=None):
        """The uses that can mean fn; family is its class and the classes
        derived from it, generic the names of template parameters, classes
        tells the receiver classes a member call on which can reach fn
        (None: any). A member call whose receiver's class the text does not
        tell goes into unknown instead, when a list is given."""
        found = []
        for kind, qualifier, source, i, opening in self.by_name.get(fn.name, ()):
            if not fn.is_member:
                ok = kind != "member" and (kind != "qualified" or not qualifier
                                           or qualifier in fn.namespaces)
            elif kind == "member" and qualifier is None and unknown is not None and not fn.static:
                if not overloads or opening is None or fn in choose(overloads, source, opening, generic,
                                                                    family_of):
                    unknown.append((source, i))
                continue
            elif kind == "member":
                bound = template_bound(source, i, qualifier) if qualifier else None
                if bound is not None:
                    ok = not fn.static and any(classes is None or classes(x, source) for x in bound)
                else:
                    ok = not fn.static and (qualifier is None or classes is None or classes(qualifier, source))
            elif kind == "qualified":
                # A name the file aliases (`using K = Keys;`) is that class,
                # even where another file has a template parameter K.
                alias = source.aliases.get(qualifier)
                if alias or qualifier in family:
                    ok = (alias or qualifier) in family
                else:
                    ok = bool(family & (template_bound(source, i, qualifier) or set()))
            elif kind == "call" or (fn.static and kind in ("address", "argument")):
                ok = bool(family & source.idents)
            else:
                ok = False
            if ok and overloads and opening is not None:
                ok = fn in choose(overloads, source, opening, generic, family_of)
            if ok:
                found.append((source, i))
        return found


NUMERIC = {"int", "long", "short", "char", "bool", "double", "float", "unsigned", "signed", "size_t",
           "ssize_t", "ptrdiff_t", "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t",
           "uint32_t", "uint64_t", "qint64", "qint32", "quint64", "quint32", "qreal", "uint",
           "time_t", "pid_t", "uid_t", "off_t", "qsizetype", "TimeInterval"}
STRINGS = {"string", "string_view", "QString", "QByteArray", "QStringView", "QLatin1String"}


def base_name(type_text):
    """The type's own name: `std::optional<Date>` gives `optional`."""
    head = type_text.split("<", 1)[0]
    words = [w for w in re.split(r"::|-", head) if w]
    return words[-1] if words else ""


def kind_of_type(name):
    if name in NUMERIC:
        return ("number", name)
    if name in STRINGS:
        return ("string", name)
    if not name or name == "auto":
        return None
    return ("class", name)


def declared_type(source, name, before):
    """The type an identifier was last declared with before a token, as far
    as the text shows it; None when it cannot be told."""
    t = source.tokens
    for j in range(before - 1, max(0, before - 4000), -1):
        if t[j] != name or j + 1 >= len(t) or t[j + 1] not in ("=", ";", "(", "{", ",", ")", ":", "["):
            continue
        k = j - 1
        while k >= 0 and t[k] in ("&", "&&", "*", "const"):
            k -= 1
        if k < 0:
            return None
        if t[k] == ">" or not IDENT_RE.match(t[k]) or (t[k] in KEYWORDS and t[k] not in TYPE_WORDS):
            return None
        return kind_of_type(t[k])
    return None


# Wrappers whose `->` reaches the class they hold.
HOLDERS = {"unique_ptr", "shared_ptr", "weak_ptr", "QPointer", "QSharedPointer", "QScopedPointer",
           "optional", "reference_wrapper", "not_null", "Atomic"}


def in_parentheses(t, j, start):
    """Whether token j sits inside parentheses opened after start."""
    depth = 0
    for x in range(j - 1, start, -1):
        if t[x] == ")":
            depth += 1
        elif t[x] == "(":
            if depth == 0:
                return True
            depth -= 1
    return False


def declared_class(source, name, before, after=None, members=False):
    """The class a variable was last declared with before a token (and
    after another, when given) (a holder's class for
    `std::unique_ptr<Foo> foo_`); "" when the text does not tell, None when
    no declaration is found. With members, a class body's parameter lists
    are passed over: a member function's parameter is no member."""
    t = source.tokens
    for j, k in declarations(source, name, before, after, members):
        if k < 0:
            return ""
        if t[k] in ("[", ",") and t[j + 1] == "=" and in_capture(t, k):
            # A lambda's init-capture: `[self = shared_from_this()]`, or a
            # copy of a variable declared before it; else not told.
            found = self_class(source, t, j + 2)
            if found is None and IDENT_RE.match(t[j + 2]) and t[j + 3] in (",", "]"):
                found = declared_class(source, t[j + 2], j)
            elif found is None:
                # A member's copy: `[configured = configuration_.chat]`.
                e = j + 2
                while e < len(t) and (IDENT_RE.match(t[e]) or t[e] in (".", "->")):
                    e += 1
                if e > j + 3 and e < len(t) and t[e] in (",", "]") and IDENT_RE.match(t[e - 1]):
                    found = receiver_class(source, e)
            return found or ""
        if t[k] != ">" and (not IDENT_RE.match(t[k]) or t[k] in ("return", "case", "delete", "throw")):
            continue  # a use (`, name(`, `= name;`), not a declaration
        if t[k] == ">":
            m = angle_start(t, k, (";", "{", "}", "(", ")"))
            if m is None or m < 1 or t[m - 1] not in HOLDERS:
                return ""
            inner = [x for x in t[m + 1:k] if IDENT_RE.match(x) and x not in QUALIFIERS]
            return inner[-1] if inner and inner[-1][0].isupper() else ""
        if t[k] == "auto" and t[j + 1] == ":":
            # `for (auto& x : items)`: the class the container holds.
            if j + 3 < len(t) and IDENT_RE.match(t[j + 2]) and t[j + 3] == ")":
                return variable_class(source, t[j + 2], j + 2, element=True) or ""
            return ""
        if t[k] == "auto" and t[j + 1] == "=":
            # `auto x = weak.lock()`: the class the weak pointer holds.
            # `auto x = held_.get()`: the class a smart pointer holds.
            if (j + 6 < len(t) and IDENT_RE.match(t[j + 2]) and t[j + 3] == "."
                    and t[j + 4] in ("lock", "get") and t[j + 5] == "(" and t[j + 6] == ")"):
                held = variable_class(source, t[j + 2], j + 2)
                return (returns_of(held, t[j + 4]) or held or "") if held else ""
            found = self_class(source, t, j + 2)
            if found is None:
                found = initialised_class(t, j + 2) or returned_by(source, j + 2)
            return found
        if not IDENT_RE.match(t[k]) or t[k] in KEYWORDS or not t[k][0].isupper():
            return ""
        if k > 0 and t[k - 1] in (".", "->"):
            return ""
        return t[k]
    return None


def declarations(source, name, before, after=None, members=False):
    """(name's index, index of the last token of its type) of each
    declaration of a variable before a token, nearest first. With members,
    a class body's parameter lists are passed over."""
    t = source.tokens
    low = max(-1, before - 8000) if after is None else after
    for j in range(before - 1, low, -1):
        if t[j] != name or j + 1 >= len(t) or t[j + 1] not in ("=", ";", "{", ",", ")", ":", "[", "("):
            continue
        if j > 0 and t[j - 1] in (".", "->", "::"):
            continue
        if members and in_parentheses(t, j, low):
            continue
        k = j - 1
        while k >= 0 and t[k] in ("&", "*", "const"):
            k -= 1
        yield j, k


# Containers whose range-for gives their first template argument.
CONTAINERS = {"vector", "list", "deque", "set", "unordered_set", "multiset", "array", "span", "QList",
              "QVector", "QSet"}


def declared_element(source, name, before, after=None, members=False):
    """The class of the elements of a container variable last declared
    before a token (`std::vector<std::shared_ptr<Foo>> foos` gives Foo);
    "" when the text does not tell, None when no declaration is found."""
    t = source.tokens
    for j, k in declarations(source, name, before, after, members):
        if k < 0 or t[k] != ">":
            if k >= 0 and IDENT_RE.match(t[k]) and t[k] not in ("return", "case", "delete", "throw"):
                return ""
            continue
        m = angle_start(t, k, (";", "{", "}", "(", ")"))
        if m is None or m < 1 or t[m - 1] not in CONTAINERS:
            return ""
        first = split_top(t[m + 1:k])[0] if m + 1 < k else []
        if len(first) > 2 and first[-1] == ">":
            h = angle_start(first, len(first) - 1)
            if h is not None and h >= 1 and first[h - 1] in HOLDERS:
                first = first[h + 1:-1]
        inner = [x for x in first if IDENT_RE.match(x) and x not in QUALIFIERS]
        return inner[-1] if inner and inner[-1][0].isupper() and ">" not in first else ""
    return None


def returned_by(source, i):
    """The class the call that makes up an initialiser at i returns
    (`auto* c = Foo::existing();`, `auto p = service();`); "" when the text
    does not tell."""
    t = source.tokens
    k = i
    while k + 1 < len(t) and IDENT_RE.match(t[k]) and t[k + 1] == "::":
        k += 2
    if k + 1 >= len(t) or not IDENT_RE.match(t[k]) or t[k + 1] != "(" or t[k] in KEYWORDS:
        return ""
    end = source.skip(k + 1)
    if end >= len(t) or t[end] not in (";", ")"):
        return ""
    return called_class(source, k + 1, 1) or ""


def in_capture(t, k):
    """Whether the `[` or `,` at k is in a lambda's capture list."""
    depth = 0
    for x in range(k, max(-1, k - 200), -1):
        if t[x] in (")", "}"):
            return False
        if t[x] == "]":
            depth += 1
        elif t[x] == "[":
            if depth == 0:
                return x == 0 or t[x - 1] not in ("]", ")") and not IDENT_RE.match(t[x - 1])
            depth -= 1
        elif t[x] in (";", "{", "("):
            return False
    return False


def self_class(source, t, i):
    """The class an initialiser at i says is the code's own:
    `shared_from_this()`, `weak_from_this()`, `this`, `QPointer(this)`,
    `QPointer<Foo>(this)`; None otherwise."""
    if i + 2 < len(t) and t[i] in ("shared_from_this", "weak_from_this") and t[i + 1] == "(" and t[i + 2] == ")":
        return source.enclosing_class(i) or ""
    if i < len(t) and t[i] == "this" and (i + 1 >= len(t) or t[i + 1] in (",", "]", ";", ")")):
        return source.enclosing_class(i) or ""
    if i + 3 < len(t) and t[i] == "QPointer":
        if t[i + 1] == "(" and t[i + 2] == "this":
            return source.enclosing_class(i) or ""
        if t[i + 1] == "<" and IDENT_RE.match(t[i + 2]) and t[i + 3] == ">":
            return t[i + 2]
    return None


# Static members that hand out the one object of their class.
SINGLETONS = {"shared", "instance"}


def initialised_class(t, i):
    """The class an `auto` variable gets from its initialiser when the text
    says it: `new Foo`, `std::make_unique<Foo>(…)`, `Foo(…)`, `Foo{…}`,
    `Foo::shared()`; "" otherwise."""
    if i + 1 < len(t) and t[i] == "std" and t[i + 1] == "::":
        i += 2
    if i + 1 < len(t) and t[i] == "new":
        i += 1
    elif i + 1 < len(t) and t[i] in ("make_unique", "make_shared") and t[i + 1] == "<":
        inner = []
        for x in t[i + 2:i + 40]:
            if x == ">":
                break
            if IDENT_RE.match(x) and x not in QUALIFIERS:
                inner.append(x)
        return inner[-1] if inner and inner[-1][0].isupper() else ""
    names = []
    while i + 1 < len(t) and IDENT_RE.match(t[i]) and t[i + 1] == "::":
        names.append(t[i])
        i += 2
    if i + 1 < len(t) and IDENT_RE.match(t[i]) and t[i + 1] in ("(", "{", ";"):
        if t[i] in SINGLETONS and names:
            return names[-1]
        if t[i][0].isupper() and t[i] not in KEYWORDS:
            return t[i]
    return ""


def called_class(source, opener, depth):
    """The class that the call whose `(` is at opener returns, when the
    declarations tell: `Foo::shared()`, `x.model()`, `model()` in Foo's own
    code, a free function."""
    t = source.tokens
    if opener is None or opener < 1 or not IDENT_RE.match(t[opener - 1]) or depth > 6:
        return None
    name = t[opener - 1]
    before = t[opener - 2] if opener >= 2 else ""
    if before == "::" and opener >= 3 and IDENT_RE.match(t[opener - 3]):
        cls = source.aliases.get(t[opener - 3], t[opener - 3])
        if name in SINGLETONS:
            return cls
        return returns_of(cls, name) or (next(iter(FREE_RETURNS[name])) if len(FREE_RETURNS[name]) == 1
                                         and t[opener - 3][0].islower() else None)
    if before in (".", "->"):
        cls = receiver_class(source, opener - 2, depth + 1)
        return returns_of(cls, name) if cls else None
    own = source.enclosing_class(opener)
    if own is not None:
        found = returns_of(own, name)
        if found:
            return found
    found = FREE_RETURNS.get(name)
    return next(iter(found)) if found and len(found) == 1 else None


# Production class bodies by class name, and what each alias name of
# production code stands for: filled once the sources are read.
CLASS_BODIES = defaultdict(list)
ALIAS_TARGETS = defaultdict(set)


def named_class(source, name):
    """The class a name found in a declaration stands for: the file's own
    alias, else, for a name no class of ours has, the one class every
    alias of that name elsewhere stands for (`BrowserWindowState::Tab`)."""
    name = source.aliases.get(name, name)
    if name not in CLASS_BODIES and len(ALIAS_TARGETS.get(name, ())) == 1:
        return next(iter(ALIAS_TARGETS[name]))
    return name


def member_class(cls, name, element=False):
    """The class a data member of cls (or of a base) is declared with (of
    its elements, with element), when every body of a class of that name
    that declares the member tells the same one."""
    declared = declared_element if element else declared_class
    seen, todo = set(), [cls]
    while todo:
        c = todo.pop(0)
        if c in seen:
            continue
        seen.add(c)
        found = set()
        for where, (open_, close) in CLASS_BODIES.get(c, ()):
            x = declared(where, name, close, open_, members=True)
            if x is not None:
                found.add(x)
        if found:
            return found.pop() if len(found) == 1 and "" not in found else None
        todo.extend(BASES.get(c, ()))
    return None


def receiver_class(source, arrow, depth=0):
    """The class of the object before `.`/`->` at arrow, when the text shows
    it: a variable or member declared in this file or its header."""
    t = source.tokens
    k = arrow - 1
    if k >= 0 and t[k] == ")":
        return called_class(source, source.opener(k), depth)
    if k >= 0 and t[k] == "this" and t[arrow] == "->":
        return source.own_class()
    if k < 0 or not IDENT_RE.match(t[k]) or t[k] in KEYWORDS:
        return None
    if k > 0 and t[k - 1] == "::":
        return None
    name = t[k]
    if k > 0 and t[k - 1] in (".", "->"):
        # `d->screens.toggle()`: the member's class in the class of what
        # holds it.
        outer = receiver_class(source, k - 1, depth + 1) if depth < 6 else None
        found = member_class(outer, name) if outer else None
        return named_class(source, found) if found else None
    return variable_class(source, name, k)


def variable_class(source, name, k, element=False):
    """The class of the variable named at token k (of its elements, with
    element): a local or parameter of the function the use is in, which
    hides a member of that name, else a member of the function's own class
    in this file or its header."""
    declared = declared_element if element else declared_class
    start = source.function_start(k)
    found = declared(source, name, k, start) if start is not None else None
    owner = source.enclosing_class(k)
    if found is None and owner is not None:
        for where in (source, source.header):
            body = where.class_bodies().get(owner) if where is not None else None
            if body is not None:
                found = declared(where, name, body[1], body[0], members=True)
                if found is not None:
                    break
    if found is None and start is None:
        found = declared(source, name, k, start)
    if found is None and owner is not None:
        # A class whose code is split over several files
        # (FooToolbar.cpp): its members wherever its body is, or a base's.
        found = member_class(owner, name, element)
    if element:
        return named_class(source, found) if found else None
    if found is None:
        # A member of a class of this file or its header: only where every
        # declaration of the name tells the same class.
        kinds = set()
        for where in (source, source.header):
            if where is not None:
                kinds |= where.declared_classes(name)
        found = kinds.pop() if len(kinds) == 1 else None
    return named_class(source, found) if found else None


def argument_kind(source, tokens, before):
    """What an argument's text says of its type: ("number"|"string"|"class",
    name) or None."""
    if tokens and tokens[0] == "-" and len(tokens) == 2:
        tokens = tokens[1:]
    if not tokens:
        return None
    first = tokens[0]
    if first[0].isdigit():
        low = first.lower()
        floating = "." in low or (not low.startswith("0x") and ("e" in low or low.endswith("f")))
        return ("number", "double" if floating else "int") if len(tokens) == 1 else None
    if first in ("true", "false") and len(tokens) == 1:
        return ("number", "bool")
    if tokens[:2] == ['"', '"'] or (len(first) <= 2 and first in ("u8", "u", "U", "L")
                                    and tokens[1:3] == ['"', '"']):
        return ("string", "char")
    if not IDENT_RE.match(first) or first in KEYWORDS:
        return None
    if len(tokens) == 1:
        return declared_type(source, first, before)
    if first == "std" and len(tokens) > 2 and tokens[1] == "::" and tokens[2] in STRINGS:
        return ("string", tokens[2])
    if first[0].isupper() and tokens[1] in ("::", "(", "{") and first not in STRINGS:
        return ("class", first)
    return None


def compatible(kind, type_text, generic, family_of):
    if kind is None:
        return True
    base = base_name(type_text)
    if not base or base == "auto" or base in generic:
        return True
    numeric = base in NUMERIC
    text = base in STRINGS or base == "char"
    what, name = kind
    if what == "number":
        return numeric
    if what == "string":
        return not numeric
    if numeric or text:
        return name in STRINGS if text else False
    return name == base or name in re.split(r"\W+", type_text) or name in family_of(base)


def choose(overloads, source, opening, generic, family_of):
    """The overloads a call can mean: those that take its number of
    arguments and, among several, those whose parameters fit what its
    arguments show of their types. All of them when nothing fits."""
    close = source.match.get(opening)
    if close is None:
        return overloads
    inner = source.tokens[opening + 1:close]
    arguments = split_top(inner) if inner else []
    fit = [f for f in overloads if f.takes(len(arguments))]
    if len(fit) <= 1:
        return fit or overloads
    kinds = [argument_kind(source, a, opening) for a in arguments]
    typed = [f for f in fit
             if all(compatible(k, f.types[n] if n < len(f.types) else "", generic, family_of)
                    for n, k in enumerate(kinds))]
    return typed or fit


# A call through a receiver whose type is a template parameter (`T::name()`,
# `t.name()`) names no class by itself; the classes the template is
# instantiated with in production do.

class Template:
    def __init__(self, name, params, body, function_params):
        self.name = name  # the class's, for a member of a class template
        self.params = params  # parameter names, in order
        self.body = body  # (index of `{`, index of `}`)
        self.function_params = function_params  # a function template's parameter list, else None


def template_names(tokens):
    """The parameter names of a `template <…>` list's tokens."""
    names = []
    for part in split_top(tokens):
        if "=" in part:
            part = part[:part.index("=")]
        idents = [x for x in part if IDENT_RE.match(x)]
        names.append(idents[-1] if len(idents) > 1 else None)
    return names


def angle_close(t, i, end):
    """Index of the `>` that closes the `<` at i, or None."""
    depth = 0
    k = i
    while k < end:
        if t[k] == "<":
            depth += 1
        elif t[k] == ">":
            depth -= 1
            if depth == 0:
                return k
        elif t[k] in (";", "{", "}"):
            return None
        k += 1
    return None


def templates_of(source):
    """The templates a file defines with a body: class templates and
    function templates, a member of a class template defined outside it
    under its class's name."""
    found = getattr(source, "_templates", None)
    if found is not None:
        return found
    found = source._templates = []
    t = source.tokens
    n = len(t)
    for i in [i for i, x in enumerate(t) if x == "template"]:
        if i + 1 >= n or t[i + 1] != "<" or (i > 0 and t[i - 1] == ">"):
            continue
        close = angle_close(t, i + 1, min(n, i + 300))
        if close is None:
            continue
        params = template_names(t[i + 2:close])
        k = close + 1
        while k + 1 < n and t[k] == "template" and t[k + 1] == "<":
            inner = angle_close(t, k + 1, min(n, k + 300))
            if inner is None:
                break
            k = inner + 1
        if k >= n or t[k] in ("using", "concept", "friend"):
            continue
        if t[k] in ("class", "struct", "union"):
            names = []
            j = k + 1
            while j < min(n, k + 200) and t[j] not in (":", "{", ";", "<"):
                if IDENT_RE.match(t[j]) and t[j] != "final" and not MACRO_RE.match(t[j]):
                    names.append(t[j])
                j += 1
            while j < min(n, k + 400) and t[j] not in ("{", ";"):
                j = source.skip(j) if t[j] == "(" else j + 1
            if names and j < n and t[j] == "{" and j in source.match:
                found.append(Template(names[-1], params, (j, source.match[j]), None))
            continue
        j, angle = k, 0
        while j < min(n, k + 200) and t[j] not in (";", "{", "="):
            if t[j] == "(" and angle == 0:
                break
            if t[j] == "<" and IDENT_RE.match(t[j - 1]) and t[j - 1] != "operator":
                angle += 1
            elif t[j] == ">" and angle > 0:
                angle -= 1
            j += 1
        if j >= n or t[j] != "(":
            continue
        name = j - 1
        if t[name] == ">":
            m = angle_start(t, name)
            name = m - 1 if m else -1
        if name < 1 or not IDENT_RE.match(t[name]):
            continue
        title = t[name]
        if t[name - 1] == "::" and t[name - 2] == ">":
            # `Record<D>::save(…)`: a member of a class template.
            m = angle_start(t, name - 2)
            if m and IDENT_RE.match(t[m - 1]):
                title = t[m - 1]
        end = source.skip(j)
        b = end
        while b < min(n, end + 200) and t[b] not in (";", "{", "="):
            b = source.skip(b) if t[b] in ("(", "[") else b + 1
        if b < n and t[b] == "{" and b in source.match:
            found.append(Template(title, params, (b, source.match[b]),
                                  t[j + 1:end - 1] if title == t[name] else None))
    return found


def enclosing_template(source, i, param):
    """(template, position of param) of the innermost template around token
    i with a parameter of that name, or None."""
    best = None
    for tmpl in templates_of(source):
        if param in tmpl.params and tmpl.body[0] < i < tmpl.body[1] and (best is None or tmpl.body[0] > best.body[0]):
            best = tmpl
    return (best, best.params.index(param)) if best else None


# Production sources, for the sites that instantiate a template: set in main.
PRODUCTION = []
_instantiations = {}


def expression_class(source, tokens, at, element=False):
    """The class of an argument's expression ending before token at, as far
    as the text tells: a variable, a member chain, `Foo(…)`, `this`; with
    element, of what the container it makes holds (`std::vector<Foo>{…}`)."""
    while tokens and tokens[0] in ("*", "&"):
        tokens = tokens[1:]
    if not tokens:
        return None
    if element:
        if len(tokens) > 3 and tokens[0] == "std" and tokens[2] in CONTAINERS and tokens[3] == "<":
            close = tokens.index(">") if ">" in tokens else 0
            inner = [x for x in tokens[4:close] if IDENT_RE.match(x) and x not in QUALIFIERS]
            return named_class(source, inner[-1]) if inner and inner[-1][0].isupper() else None
        return variable_class(source, tokens[0], at - 1, element=True) if len(tokens) == 1 else None
    if tokens == ["this"]:
        return source.own_class() or source.enclosing_class(at)
    if len(tokens) >= 2 and IDENT_RE.match(tokens[0]) and tokens[0][0].isupper() and tokens[1] in ("(", "{"):
        return named_class(source, tokens[0])
    if IDENT_RE.match(tokens[-1]) and all(IDENT_RE.match(x) or x in (".", "->") for x in tokens):
        return receiver_class(source, at)
    return None


def instantiated_with(tmpl, position):
    """The classes production instantiates a template with at one of its
    parameters: `Name<Foo>` (a base `Record<Foo>` too), or a function
    template's argument of a parameter typed with it (`orShared(foo)`)."""
    key = (tmpl.name, position, tuple(tmpl.function_params or ()))
    if key in _instantiations:
        return _instantiations[key]
    out = _instantiations[key] = set()
    param = tmpl.params[position]
    deduced = {}  # parameter's place -> whether it is a container of the template parameter
    if tmpl.function_params is not None:
        for q, part in enumerate(split_top(tmpl.function_params)):
            if param in part:
                k = part.index(param)
                deduced[q] = k > 1 and part[k - 1] == "<" and part[k - 2] in CONTAINERS
    for source in PRODUCTION:
        if tmpl.name not in source.idents:
            continue
        t = source.tokens
        for j in [j for j, x in enumerate(t) if x == tmpl.name]:
            if j + 1 >= len(t) or j in source.declarators or (j > 0 and t[j - 1] in ("class", "struct")):
                continue
            if t[j + 1] == "<":
                close = angle_close(t, j + 1, min(len(t), j + 200))
                if close is None:
                    continue
                arguments = split_top(t[j + 2:close])
                if position < len(arguments):
                    names = [x for x in arguments[position] if IDENT_RE.match(x) and x not in QUALIFIERS]
                    if names and names[-1][0].isupper():
                        out |= bound_class(source, j, names[-1])
            elif t[j + 1] == "(" and deduced:
                end = source.skip(j + 1) - 1
                arguments = split_top(t[j + 2:end])
                start = j + 2
                for q, argument in enumerate(arguments):
                    if q in deduced:
                        found = expression_class(source, argument, start + len(argument), deduced[q])
                        if found:
                            out |= bound_class(source, j, found)
                    start += len(argument) + 1
    return out


def bound_class(source, i, name):
    """The class a name at token i stands for: itself, or what production
    instantiates the template around it with when it is a parameter of
    that template (`DataRepresentable<T>` inside `UpdatePublisher<T>`)."""
    found = template_bound(source, i, name)
    return {named_class(source, name)} if found is None else found


def template_bound(source, i, name):
    """The classes a template parameter of the code around token i stands
    for in production; None when the name is no template parameter of the
    file."""
    header = source.header
    if name not in source.template_parameters and (header is None or name not in header.template_parameters):
        return None
    found = enclosing_template(source, i, name)
    return instantiated_with(*found) if found else set()


def sources(dirs, want_tests):
    out = []
    for d in dirs:
        base = ROOT / d
        if not base.is_dir():
            continue
        for p in sorted(base.rglob("*")):
            if p.suffix not in SOURCE_SUFFIXES or not p.is_file():
                continue
            parts = p.relative_to(ROOT).parts
            is_test = "tests" in parts or parts[0] in TEST_DIRS
            is_bench = parts[0] == "bench"
            if want_tests == "tests" and is_test and not is_bench:
                out.append(p)
            elif want_tests == "production" and not is_test and not is_bench:
                out.append(p)
            elif want_tests == "bench" and is_bench:
                out.append(p)
    return out


def load(paths, is_test):
    out = []
    for p in paths:
        source = Source(p, p.read_text(encoding="utf-8", errors="replace"))
        source.is_test = is_test
        out.append(source)
    headers = {s.path.with_suffix(""): s for s in out if s.path.suffix in (".h", ".hpp")}
    for s in out:
        if s.path.suffix not in (".h", ".hpp"):
            s.header = headers.get(s.path.with_suffix(""))
            if s.header:
                # The own header's aliases (`using Tab = …;` in its class)
                # name the same classes here.
                s.aliases = {**s.header.aliases, **s.aliases}
    return out


# Files of the user-interface side whose words name C++ functions the
# meta-object reaches (QML, scripts, Designer forms).
SCRIPT_SUFFIXES = {".qml", ".js", ".mjs", ".ui"}


def script_words(dirs):
    words = set()
    for d in dirs:
        base = ROOT / d
        if not base.is_dir():
            continue
        for p in base.rglob("*"):
            if p.suffix in SCRIPT_SUFFIXES and p.is_file() and "tests" not in p.relative_to(ROOT).parts:
                words |= set(re.findall(r"[A-Za-z_]\w*", p.read_text(encoding="utf-8", errors="replace")))
    return words


QT_INCLUDE_DIRS = sorted(Path("/usr/include").glob("*/qt6")) + [Path("/usr/include/qt6")]
QT_CLASS_RE = re.compile(r"^class\s+(?:Q_\w+_EXPORT\s+)?(Q\w+)\b([^;{]*)\{", re.M)
QT_VIRTUAL_RE = re.compile(r"\bvirtual\b[^;{}()]*?\b([A-Za-z_]\w*)\s*\(")
_qt_virtuals = {}


def qt_virtuals(cls):
    """Names of the virtual functions of a Qt class and its Qt bases, read
    from the installed Qt headers (empty when they are not installed)."""
    if cls in _qt_virtuals:
        return _qt_virtuals[cls]
    _qt_virtuals[cls] = names = set()
    for d in QT_INCLUDE_DIRS:
        for header in d.glob(f"Qt*/{cls.lower()}.h"):
            text = header.read_text(encoding="utf-8", errors="replace")
            for m in QT_CLASS_RE.finditer(text):
                if m.group(1) != cls:
                    continue
                depth, end = 1, m.end()
                while end < len(text) and depth:
                    depth += {"{": 1, "}": -1}.get(text[end], 0)
                    end += 1
                names |= set(QT_VIRTUAL_RE.findall(text[m.end():end]))
                for base in re.findall(r"\b(Q[A-Z]\w*)", m.group(2)):
                    if base != cls:
                        names |= qt_virtuals(base)
    return names


def hook_sets(sources, hooks, reaches):
    """Where production gives each hook a value: `x.hook = …`, `.hook = …`
    in a designated initialiser, `Class{a, b, hook}` with the hook's place
    filled, or, in the hook's own class's files, a plain assignment or a
    constructor's initialiser. A positional initialiser is told by the
    class's name alone; one without the name (`return {…}`, `f({…})`)
    is not seen."""
    by_name = defaultdict(list)
    by_class = defaultdict(list)
    for h in hooks:
        by_name[h.name].append(h)
        if h.cls and getattr(h, "position", None) is not None:
            by_class[h.cls].append(h)
    found = defaultdict(list)
    for source in sources:
        t = source.tokens
        stem = source.rel.rsplit(".", 1)[0]
        for i, tok in enumerate(t):
            if (tok in by_class and i + 1 < len(t) and t[i + 1] == "{" and (i == 0 or t[i - 1] not in (".", "->"))
                    and not CLASS_KEYS & set(t[max(0, i - 3):i])):
                items = split_top(t[i + 2:source.skip(i + 1) - 1])
                if items and items[0] and items[0][0] != ".":
                    for h in by_class[tok]:
                        # `Outer::Class{…}` names the class it fills.
                        if i > 1 and t[i - 1] == "::" and (len(h.path) < 2 or t[i - 2] != h.path[-2]):
                            continue
                        if h.position < len(items) and items[h.position]:
                            found[h].append((source, i))
            if tok not in by_name or i + 1 >= len(t):
                continue
            prev = t[i - 1] if i > 0 else ""
            nxt = t[i + 1]
            for h in by_name[tok]:
                own = stem == h.file.rsplit(".", 1)[0]
                if prev in (".", "->") and nxt == "=":
                    receiver = receiver_class(source, i - 1)
                    if receiver is None or reaches(h)(receiver, source):
                        found[h].append((source, i))
                elif own and prev not in (".", "->", "::") and (
                        nxt == "=" or (prev in (":", ",") and nxt in ("(", "{"))):
                    found[h].append((source, i))
    return found


UNKNOWN_USE = "only through a receiver of unknown class"
CALLED_BY_DEAD = "only from functions that production does not reach"
NO_CALLER = "no caller"


def explain_uses(key, f, by_name, found, callers, live):
    print(f"{key}  ({f.file}:{f.line}, {'static ' if f.static else ''}"
          f"{'member' if f.is_member else 'free function'})")
    if by_name:
        print(f"  production: {by_name}")
    unknown = []
    for label in ("production", "tests", "bench"):
        for s, i in found(label, unknown):
            keys = callers.of(s, i) if label == "production" else ()
            dead = keys and not any(k in live for k in keys)
            print(f"  {label}: {s.rel}:{s.line(i)}" + (f"  (in {keys[0]}, which production does not reach)"
                                                       if dead else ""))
    for s, i in unknown:
        print(f"  production, receiver of unknown class: {s.rel}:{s.line(i)}")


def definition_at(source, i):
    """(class or None, name, parameter tokens) of the function whose body
    holds token i; None outside every function body, in a constructor's
    or destructor's, or in a lambda's at file scope."""
    opener = source.function_start(i)
    if opener is None or opener < 1:
        return None
    t = source.tokens
    k = opener - 1
    if t[k] == ">":
        m = angle_start(t, k)
        k = m - 1 if m else -1
    if k < 1 or not IDENT_RE.match(t[k]) or t[k] in KEYWORDS or t[k - 1] in (",", ":", "~"):
        return None
    cls = None
    if t[k - 1] == "::":
        q = k - 2
        if t[q] == ">":
            m = angle_start(t, q)
            q = m - 1 if m else -1
        if q >= 0 and IDENT_RE.match(t[q]) and t[q][0].isupper():
            cls = t[q]
    else:
        best = None
        for name, (open_, close) in source.class_bodies().items():
            if open_ < k < close and (best is None or open_ > best[1]):
                best = (name, open_)
        cls = best[0] if best else None
    if cls == t[k]:
        return None  # a constructor
    return cls, t[k], t[opener + 1:source.skip(opener) - 1]


class Callers:
    """Which public functions a use sits in: the function defined around
    it, among those of its class and name (of its parameter types when it
    has overloads). A use in no public function (main, a file's own
    helpers, a private member, an override) has none."""

    def __init__(self, entries):
        self.by_name = defaultdict(list)
        for key, (f, _) in entries.items():
            self.by_name[(f.cls, f.name)].append((key, f))
        self._seen = {}

    def of(self, source, i):
        opener = source.function_start(i)
        cached = self._seen.get((id(source), opener))
        if cached is not None:
            return cached
        keys = ()
        found = definition_at(source, i)
        if found is not None:
            cls, name, params = found
            forms = self.by_name.get((cls, name), ())
            if len(forms) > 1:
                types = parameters(params)[0] if params else []
                same = [kf for kf in forms if kf[1].types == types]
                forms = same or [kf for kf in forms if kf[1].takes(len(types))] or forms
            keys = tuple(key for key, _ in forms)
        self._seen[(id(source), opener)] = keys
        return keys


def layer_rule():
    """may(source, declared): whether a file at the relative path source may
    include one at declared, as the LAYERS files order their folders (the
    folder layers check holds every include to the same order). A folder no
    declaration places is not held here: that check fails it."""
    import importlib.util
    spec = importlib.util.spec_from_file_location("folder_layers", Path(__file__).resolve().parent
                                                  / "check-folder-layers.py")
    layers = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(layers)
    layers.ROOT = ROOT
    declared = {area: layers.Declaration(relative) for area, relative in
                (("", layers.DECLARATION),) + tuple((a, f"{a}/{layers.DECLARATION}") for a in layers.SPLIT_AREAS)}

    def place(rel):
        parts = rel.split("/")
        area = parts[0]
        inner = parts[1] if area in layers.SPLIT_AREAS and len(parts) > 1 else None
        return area, inner

    def may(source, declared_at):
        (area, inner), (to_area, to_inner) = place(source), place(declared_at)
        if area != to_area:
            order = declared[""].layer_of
            return area not in order or to_area not in order or order[area] > order[to_area]
        if inner == to_inner or inner is None or to_inner is None:
            return True
        order = declared[area].layer_of
        return inner not in order or to_inner not in order or order[inner] > order[to_inner]
    return may


def reached(seeds, uses, callers):
    """The functions reached from seeds: a function is reached when one of
    its uses has no caller or a reached one, until nothing changes."""
    waiting = defaultdict(set)  # caller -> functions it uses
    out = set(seeds)
    todo = list(seeds)
    for key, sites in uses.items():
        if key in out:
            continue
        for source, i in sites:
            keys = callers.of(source, i)
            if not keys:
                out.add(key)
                todo.append(key)
                break
            for c in keys:
                waiting[c].add(key)
    while todo:
        c = todo.pop()
        for key in waiting.pop(c, ()):
            if key not in out:
                out.add(key)
                todo.append(key)
    return out



# A reason is a sentence a newcomer can check; a stock label ("no caller",
# "test hook") only restates the finding, so one is followed by ":" and a
# clause of its own that says why. A caller still to come names the issue
# that brings it.
LABEL_RE = re.compile(r"(?P<label>no caller(?: in the system)?|tests? only|bench only|not used|unused|api|internal"
                      r"|(?:test |bench )?(?:observer|seam|hook|helper)|developer use)\b(?P<rest>.*)$", re.I | re.S)
LABEL_CLAUSE_RE = re.compile(r"\s*:\s*(?P<clause>\S.*)$", re.S)
LABEL_CLAUSE_WORDS = 4
WORD_RE = re.compile(r"[A-Za-z][\w'’-]*")
TAG_RE = re.compile(r"\bR\d+\b")
WAIT_RE = re.compile(r"\b(?:yet|later|until|not wired|not built)\b", re.I)


def open_tags():
    if not OPEN_ISSUES.exists():
        return set()
    return {line.split()[0] for line in OPEN_ISSUES.read_text(encoding="utf-8").splitlines()
            if line.strip() and not line.startswith("#")}


def reason_problems(reason, tags):
    """What is wrong with an entry's reason: a bare label, or a wait that
    names no open issue."""
    problems = []
    label = LABEL_RE.match(reason)
    if label:
        clause = LABEL_CLAUSE_RE.match(label.group("rest"))
        if not clause or len(WORD_RE.findall(clause.group("clause"))) < LABEL_CLAUSE_WORDS:
            problems.append(f"the reason begins with a label (\"{label.group('label')}\"); follow it with \":\" "
                            f"and a clause of {LABEL_CLAUSE_WORDS} words or more that says why nothing in the "
                            "system calls it")
    wait = WAIT_RE.search(reason)
    if wait:
        named = TAG_RE.findall(reason)
        closed = [t for t in named if t not in tags]
        if not named:
            problems.append(f"the reason waits (\"{wait.group(0)}\"); a reason that waits names the open issue "
                            f"it waits for by its tag in {OPEN_ISSUES.name} (e.g. R91); otherwise wire the "
                            "function, remove it, or give the reason it stands for now")
        elif closed:
            problems.append(f"a reason that waits names {', '.join(closed)}, which {OPEN_ISSUES.name} does not list "
                            "as open; wire it, remove it, or give its real reason")
    return problems


def read_allowlist():
    entries = {}
    problems = []
    if not ALLOWLIST.exists():
        return entries, problems
    tags = open_tags()
    for number, raw in enumerate(ALLOWLIST.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        parts = line.split(None, 1)
        where = f"{ALLOWLIST.name}:{number}"
        if len(parts) < 2 or not parts[1].strip():
            problems.append(f"  {where}  {parts[0]}: no reason given")
            continue
        if parts[0] in entries:
            problems.append(f"  {where}  {parts[0]}: listed twice")
            continue
        reason = parts[1].strip()
        problems += [f"  {where}  {parts[0]}: {p}" for p in reason_problems(reason, tags)]
        entries[parts[0]] = (number, parts[1].strip())
    return entries, problems


def main(argv):
    global COLLECTED
    explain = argv[1] if len(argv) == 2 and argv[0] == "--explain" else None
    listing = len(argv) == 2 and argv[0] == "--list-in"
    list_unknown = argv == ["--unknown"]
    if argv and explain is None and not listing and not list_unknown:
        print("\n".join(__doc__.strip().splitlines()[-7:]), file=sys.stderr)
        return 2
    if listing:
        COLLECTED = tuple(d for d in argv[1].split(",") if d)

    production = load(sources(SOURCE_DIRS, "production"), False)
    PRODUCTION[:] = production
    _instantiations.clear()
    CLASS_BODIES.clear()
    ALIAS_TARGETS.clear()
    for s in production:
        for cls, body in s.class_bodies().items():
            CLASS_BODIES[cls].append((s, body))
        for alias, target in s.aliases.items():
            ALIAS_TARGETS[alias].add(target)
    tests = load(sources(SOURCE_DIRS + TEST_DIRS, "tests"), True)
    bench = load(sources(("bench",), "bench"), True)

    functions = []
    hooks = []
    bases = defaultdict(set)
    classes = set()
    for s in production + tests + bench:
        FUNCTION_ALIASES.update(FUNCTION_ALIAS_RE.findall(s.text))
    for s in production + tests + bench:
        collect = (s.rel.startswith(tuple(d + "/" for d in READ + COLLECTED)) and s.path.suffix in (".h", ".hpp")
                   and not s.is_test)
        parser = Parser(s, collect)
        parser.run()
        functions += parser.functions
        hooks += parser.hooks
        classes |= parser.classes
        for k, v in parser.bases.items():
            bases[k] |= v
    for f in functions:
        if f.returns:
            (MEMBER_RETURNS[(f.cls, f.name)] if f.is_member else FREE_RETURNS[f.name]).add(f.returns)
    BASES.update(bases)

    derived = defaultdict(set)
    for cls, bs in bases.items():
        for b in bs:
            derived[b].add(cls)

    def reachable(cls, edges):
        out, todo = set(), [cls]
        while todo:
            c = todo.pop()
            if c and c not in out:
                out.add(c)
                todo.extend(edges.get(c, ()))
        return out

    def family(cls):
        return reachable(cls, derived)

    def ancestors(cls):
        return reachable(cls, bases)

    def reaches(fn):
        """Whether a member call on an object of a class can mean fn: the
        class is fn's, one derived from it, or a base of it; a foreign
        (Qt) class only through a virtual it declares. Unknown classes
        can mean anything."""
        def test(receiver, source):
            if receiver in classes:
                return fn.cls in family(receiver) or fn.cls in ancestors(receiver)
            if re.match(r"Q[A-Z]", receiver):
                return fn.cls in family(receiver) and fn.name in qt_virtuals(receiver)
            return True
        return test

    def qt_override(fn):
        """A member that overrides a Qt virtual without saying so: Qt calls it."""
        return fn.is_member and any(b not in classes and re.match(r"Q[A-Z]", b) and fn.name in qt_virtuals(b)
                                    for a in ancestors(fn.cls) for b in bases.get(a, ()))

    # Names the meta-object or the user-interface side reaches by text.
    by_text = script_words(SOURCE_DIRS)
    strings = set()
    for s in production:
        strings |= s.strings

    def reached_by_text(fn):
        if fn.name in by_text:
            return "named in a user-interface file"
        if fn.property and (fn.property in strings or fn.property in by_text):
            return f"property \"{fn.property}\" named in production"
        if fn.invocable and fn.name in strings:
            return "invoked by its name in production"
        if qt_override(fn):
            return "overrides a Qt virtual"
        return None

    generic = set()
    for s in production + tests + bench:
        generic |= s.template_parameters
    names = {f.name for f in functions}
    may_include = layer_rule()
    uses = {}
    for label, group in (("production", production), ("tests", tests), ("bench", bench)):
        u = Uses()
        for s in group:
            u.scan(s, names)
        uses[label] = u

    # One entry per function: its qualified name, or with its parameter
    # types when the name is overloaded. Declarations of one signature (a
    # const and a non-const form) are one function.
    by_qualified = {}
    for f in functions:
        same = by_qualified.setdefault(f.qualified, {})
        same.setdefault((tuple(f.types), f.most is None), f)
    entries = {}
    for qualified, forms in by_qualified.items():
        overloads = list(forms.values())
        for f in overloads:
            entries[f.signature if len(overloads) > 1 else qualified] = (f, overloads)

    member_owners = defaultdict(set)
    for f in functions + hooks:
        if f.is_member:
            member_owners[f.name].add(f.cls)

    def finder(f, overloads):
        """The uses of f by label; production's through a receiver of
        unknown class go into the list given."""
        fam = family(f.cls) if f.is_member else set()
        others = overloads if len(overloads) > 1 else None
        # A receiver of unknown class counts only for a name no other class
        # of ours declares; otherwise the function is reported as unknown.
        shared = f.is_member and len(member_owners[f.name]) > 1

        def found(label, unknown=None):
            beside = [] if shared and label == "production" and unknown is not None else None
            known = uses[label].find(f, fam, generic, others, family, reaches(f), beside)
            # A receiver of unknown class in a folder the layers keep below
            # f's is never f's class: that folder cannot see it. (A known
            # class, a template's argument or a base's virtual can reach up.)
            if beside:
                unknown.extend((s, i) for s, i in beside if may_include(s.rel, f.file))
            return known
        return found

    # A use counts when the function it sits in is reached itself, from the
    # uses in no public function and what the meta-object reaches by name.
    textual, known, through_unknown = set(), {}, {}
    for key, (f, overloads) in entries.items():
        unknown = []
        known[key] = finder(f, overloads)("production", unknown)
        through_unknown[key] = unknown
        if reached_by_text(f):
            textual.add(key)
    callers = Callers(entries)
    live = reached(textual, known, callers)
    maybe = reached(live, {k: known[k] + through_unknown[k] for k in known}, callers)

    def counted(source, i, among):
        keys = callers.of(source, i)
        return not keys or any(k in among for k in keys)

    flagged = {}
    for key, (f, overloads) in sorted(entries.items()):
        found = finder(f, overloads)
        if explain and explain in (key, f.qualified, f.name):
            explain_uses(key, f, reached_by_text(f), found, callers, live)
        if key in live:
            continue
        unknown = [(s, i) for s, i in through_unknown[key] if counted(s, i, maybe)]
        if key in maybe and unknown:
            s, i = unknown[0]
            where = f"{UNKNOWN_USE}, at {s.rel}:{s.line(i)}"
        elif key in maybe:
            # Called from a function that is reached only that way.
            s, i = next((s, i) for s, i in known[key] if counted(s, i, maybe))
            where = f"{UNKNOWN_USE}, by way of {callers.of(s, i)[0]} at {s.rel}:{s.line(i)}"
        elif known[key] or through_unknown[key]:
            s, i = (known[key] or through_unknown[key])[0]
            where = f"{CALLED_BY_DEAD}: {callers.of(s, i)[0]} at {s.rel}:{s.line(i)}"
        else:
            where = "tests only" if found("tests") else "bench only" if found("bench") else NO_CALLER
        flagged[key] = (f, where)
    hook_set = hook_sets(production, hooks, reaches)
    unset = {}
    for h in hooks:
        if explain and explain in (h.qualified, h.name):
            print(f"{h.qualified}  ({h.file}:{h.line}, hook{', set where declared' if h.has_default else ''})")
            for s, i in hook_set.get(h, ()):
                print(f"  production: set at {s.rel}:{s.line(i)}")
        if not h.has_default and not hook_set.get(h):
            unset[h.qualified] = h
    if explain:
        return 0

    allowed, problems = read_allowlist()

    def collected(f):
        return f.file.startswith(tuple(d + "/" for d in COLLECTED))
    new = sorted((q for q in flagged if q not in allowed and collected(flagged[q][0])),
                 key=lambda q: (flagged[q][0].file, flagged[q][0].line))
    new_hooks = sorted((q for q in unset if q not in allowed and collected(unset[q])),
                       key=lambda q: (unset[q].file, unset[q].line))
    if listing:
        for q in new:
            f, where = flagged[q]
            print(f"  {f.file}:{f.line}  {q}  ({where})")
        for q in new_hooks:
            print(f"  {unset[q].file}:{unset[q].line}  {q}  (hook)")
        total = sum(1 for f, _ in entries.values() if collected(f))
        reasoned = sum(1 for q, (f, _) in flagged.items() if q in allowed and collected(f))
        print(f"{len(new)} of {total} public functions of {', '.join(COLLECTED)} have no production "
              f"caller and no listed reason ({reasoned} more are listed)")
        return 0
    hook_names = {h.qualified for h in hooks}
    # Reached only through receivers the text does not tell: reported, not
    # failed, since the check cannot say whether they are used.
    unknown = [q for q in new if flagged[q][1].startswith(UNKNOWN_USE)]
    new = [q for q in new if q not in unknown]
    if list_unknown:
        for q in unknown:
            f, where = flagged[q]
            print(f"  {f.file}:{f.line}  {q}  ({where})")
        print(f"{len(unknown)} public function(s) reached only through a receiver of unknown class")
        return 0
    stale = []
    for q, (number, _) in sorted(allowed.items(), key=lambda kv: kv[1][0]):
        if q in flagged and flagged[q][1] == NO_CALLER:
            stale.append(f"  {ALLOWLIST.name}:{number}  {q}: nothing calls it, tests and bench included; "
                         "remove the function with its entry")
            continue
        if q in flagged or q in unset:
            continue
        if q in hook_names:
            state = "now set by production"
        else:
            state = "now called from production" if q in entries else "no such public function"
        stale.append(f"  {ALLOWLIST.name}:{number}  {q}: {state}; remove the entry")

    failed = False
    if new:
        failed = True
        print(f"{len(new)} public function(s) of {', '.join(COLLECTED)} have no production caller:")
        for q in new:
            f, where = flagged[q]
            print(f"  {f.file}:{f.line}  {q}  ({where})")
        print("Call each from the running app or recorder, or list it with the reason in "
              f"scripts/{ALLOWLIST.name}.")
    if new_hooks:
        failed = True
        print(f"{len(new_hooks)} hook(s) of {', '.join(COLLECTED)} that production never sets:")
        for q in new_hooks:
            h = unset[q]
            print(f"  {h.file}:{h.line}  {q}  (hook)")
        print("Set each in the running app or recorder, remove it, or list it with the reason in "
              f"scripts/{ALLOWLIST.name}.")
    if stale or problems:
        failed = True
        print(f"scripts/{ALLOWLIST.name} has entries to fix:")
        for p in problems + stale:
            print(p)
    if failed:
        return 1
    total = sum(1 for f, _ in entries.values() if collected(f))
    print(f"check-test-only-functions: {total} public functions of {', '.join(COLLECTED)}, "
          f"{len(allowed)} allowed without a production caller (entries of {', '.join(READ)}), "
          f"{len(unknown)} reached only through a receiver of unknown class (--unknown lists them)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
