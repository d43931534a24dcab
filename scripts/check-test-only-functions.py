#!/usr/bin/env python3
"""Fails when a public function of kit/ is called only from tests.

A public function is a free function or a public member function declared in
a header under kit/ (not operators, constructors, destructors, overrides,
Qt signals, friends, `= default` or `= delete`). It counts as used when its
name is called or referenced in production code (kit/, app/, communicator/,
platform/, outside every tests/ folder and bench/) anywhere but in its own
declarations and definitions. Functions that have no production caller yet
for a good reason are listed with that reason in test-only-allowlist.txt;
an entry that is no longer test-only, or names nothing, fails too.

Limits: the check reads text, not a compiler's view. Calls are matched by
name (members through `.name(`/`->name(`, statics and free functions also by
their class or namespace qualifier), so a test-only function that shares its
name with a production-called one is missed; implicit calls (range-for's
begin/end, nlohmann's to_json, Qt's qHash) are not looked for.

Usage: check-test-only-functions.py [--explain NAME]
  --explain NAME  where the function NAME (or Class::name) is found used
"""

import re
import sys
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ALLOWLIST = Path(__file__).resolve().parent / "test-only-allowlist.txt"
SOURCE_DIRS = ("kit", "app", "communicator", "platform")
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


def clean(text):
    """Comments and preprocessor lines become blanks, literals become empty
    literals padded to their length; line numbers stay."""
    def repl(m):
        s = m.group(0)
        if m.lastgroup in ("pp", "line", "block"):
            return blank(s)
        return '""' + blank(s[2:])
    return CLEAN_RE.sub(repl, DIGIT_SEPARATOR_RE.sub("0", text))


class Source:
    def __init__(self, path, text):
        self.path = path
        self.rel = path.relative_to(ROOT).as_posix()
        self.text = clean(text)
        self.tokens = TOKEN_RE.findall(self.text)
        self.match = self._match_brackets()
        self.declarators = set()  # token indexes of declared or defined function names
        self.idents = set(self.tokens)
        self.template_parameters = self._template_parameters()
        self.aliases = self._aliases()
        self._offsets = None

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


class Scope:
    def __init__(self, kind, name, path, public, access=None):
        self.kind = kind  # "namespace" or "class"
        self.name = name
        self.path = path
        self.public = public
        self.access = access


class Function:
    def __init__(self, name, scope, static, source, index):
        self.name = name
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


class Parser:
    """Walks namespace and class scopes; skips function bodies and
    initialisers. Collects public function declarations and class bases."""

    def __init__(self, source, collect):
        self.s = source
        self.t = source.tokens
        self.collect = collect
        self.functions = []
        self.bases = defaultdict(set)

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
                    if t[j:j + 1] and t[j] in ("slots", "Q_SLOTS"):
                        j += 1
                    if j < n and t[j] == ":":
                        sc.access = tok
                        i = j + 1
                        continue
                if tok in ("signals", "Q_SIGNALS") and nxt == ":":
                    sc.access = "signals"
                    i += 2
                    continue
            if MACRO_RE.match(tok) or (CAPS_RE.match(tok) and nxt == "("):
                i = self.s.skip(i + 1) if nxt == "(" else i + 1
                continue
            i = self.statement(i, sc)
        return i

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
            return
        t = self.t
        name, open_, close = decl
        prefix = t[start:name]
        self.s.declarators.add(name)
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
        self.functions.append(Function(t[name], sc, static, self.s, name))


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
            call = nxt == "(" or (nxt == "<" and self.template_call(t, i + 1))
            if prev in (".", "->"):
                if call:
                    self.by_name[tok].append(("member", None, source, i))
                continue
            if prev == "::":
                k = i - 2
                if k >= 0 and t[k] == ">":
                    depth = 0
                    while k >= 0:
                        if t[k] == ">":
                            depth += 1
                        elif t[k] == "<":
                            depth -= 1
                            if depth == 0:
                                k -= 1
                                break
                        k -= 1
                qualifier = t[k] if k >= 0 and IDENT_RE.match(t[k]) else ""
                self.by_name[tok].append(("qualified", qualifier, source, i))
                continue
            if call:
                self.by_name[tok].append(("call", None, source, i))
            elif prev == "&":
                self.by_name[tok].append(("address", None, source, i))
            elif prev in ("(", ",", "=", "{", "return") and nxt in (",", ")", ";", "}"):
                # Passed, assigned, returned or given as a default argument.
                self.by_name[tok].append(("argument", None, source, i))

    @staticmethod
    def template_call(t, i):
        depth = 0
        for k in range(i, min(i + 40, len(t))):
            if t[k] == "<":
                depth += 1
            elif t[k] == ">":
                depth -= 1
                if depth == 0:
                    return k + 1 < len(t) and t[k + 1] == "("
            elif t[k] in (";", "{", "}"):
                return False
        return False

    def find(self, fn, family, generic):
        """The uses that can mean fn; family is its class and the classes
        derived from it, generic the names of template parameters."""
        found = []
        for kind, qualifier, source, i in self.by_name.get(fn.name, ()):
            if not fn.is_member:
                ok = kind != "member" and (kind != "qualified" or not qualifier
                                           or qualifier in fn.namespaces)
            elif kind == "member":
                ok = not fn.static
            elif kind == "qualified":
                ok = (qualifier in family or qualifier in generic
                      or source.aliases.get(qualifier) in family)
            elif kind == "call" or (fn.static and kind in ("address", "argument")):
                ok = bool(family & source.idents)
            else:
                ok = False
            if ok:
                found.append((source, i))
        return found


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
    return out


def read_allowlist():
    entries = {}
    problems = []
    if not ALLOWLIST.exists():
        return entries, problems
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
        entries[parts[0]] = (number, parts[1].strip())
    return entries, problems


def main(argv):
    explain = argv[1] if len(argv) == 2 and argv[0] == "--explain" else None
    if argv and explain is None:
        print("\n".join(__doc__.strip().splitlines()[-2:]), file=sys.stderr)
        return 2

    production = load(sources(SOURCE_DIRS, "production"), False)
    tests = load(sources(SOURCE_DIRS + TEST_DIRS, "tests"), True)
    bench = load(sources(("bench",), "bench"), True)

    functions = []
    bases = defaultdict(set)
    for s in production + tests + bench:
        collect = s.rel.startswith("kit/") and s.path.suffix in (".h", ".hpp") and not s.is_test
        parser = Parser(s, collect)
        parser.run()
        functions += parser.functions
        for k, v in parser.bases.items():
            bases[k] |= v

    derived = defaultdict(set)
    for cls, bs in bases.items():
        for b in bs:
            derived[b].add(cls)

    def family(cls):
        out, todo = set(), [cls]
        while todo:
            c = todo.pop()
            if c and c not in out:
                out.add(c)
                todo.extend(derived.get(c, ()))
        return out

    generic = set()
    for s in production + tests + bench:
        generic |= s.template_parameters
    names = {f.name for f in functions}
    uses = {}
    for label, group in (("production", production), ("tests", tests), ("bench", bench)):
        u = Uses()
        for s in group:
            u.scan(s, names)
        uses[label] = u

    # One entry per qualified name; overloads share it.
    by_qualified = {}
    for f in functions:
        by_qualified.setdefault(f.qualified, []).append(f)

    flagged = {}
    for qualified, overloads in sorted(by_qualified.items()):
        f = overloads[0]
        fam = family(f.cls) if f.is_member else set()
        if explain and explain in (qualified, f.name):
            print(f"{qualified}  ({f.file}:{f.line}, {'static ' if f.static else ''}"
                  f"{'member' if f.is_member else 'free function'})")
            for label in ("production", "tests", "bench"):
                for s, i in uses[label].find(f, fam, generic):
                    print(f"  {label}: {s.rel}:{s.line(i)}")
        if uses["production"].find(f, fam, generic):
            continue
        where = ("tests only" if uses["tests"].find(f, fam, generic) else
                 "bench only" if uses["bench"].find(f, fam, generic) else "no caller")
        flagged[qualified] = (f, where)
    if explain:
        return 0

    allowed, problems = read_allowlist()
    new = sorted((q for q in flagged if q not in allowed),
                 key=lambda q: (flagged[q][0].file, flagged[q][0].line))
    stale = []
    for q, (number, _) in sorted(allowed.items(), key=lambda kv: kv[1][0]):
        if q in flagged:
            continue
        state = "now called from production" if q in by_qualified else "no such public function"
        stale.append(f"  {ALLOWLIST.name}:{number}  {q}: {state}; remove the entry")

    failed = False
    if new:
        failed = True
        print(f"{len(new)} public function(s) of kit/ have no production caller:")
        for q in new:
            f, where = flagged[q]
            print(f"  {f.file}:{f.line}  {q}  ({where})")
        print("Call each from the running app or recorder, or list it with the reason in "
              f"scripts/{ALLOWLIST.name}.")
    if stale or problems:
        failed = True
        print(f"scripts/{ALLOWLIST.name} has entries to fix:")
        for p in problems + stale:
            print(p)
    if failed:
        return 1
    print(f"check-test-only-functions: {len(by_qualified)} public functions of kit/, "
          f"{len(allowed)} allowed without a production caller")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
