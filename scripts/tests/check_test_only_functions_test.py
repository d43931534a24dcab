#!/usr/bin/env python3
"""The test-only function check over small trees: which functions it finds
without a production caller."""

import contextlib
import io
import sys
import tempfile
import unittest
from pathlib import Path

from scriptload import load_script, write_tree


def load_check():
    return load_script("check-test-only-functions.py")


def run(files, argv):
    """The check's exit status and output over a tree of files."""
    check = load_check()
    with tempfile.TemporaryDirectory() as root:
        root = Path(root)
        write_tree(root, files)
        check.ROOT = root
        check.ALLOWLIST = root / "allow.txt"
        check.OPEN_ISSUES = root / "open-issues.txt"
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = check.main(argv)
    return status, out.getvalue()


def flagged(files):
    """The qualified names the check lists for app/ of a tree of files."""
    _, out = run(files, ["--list-in", "app"])
    return {line.split()[1] for line in out.splitlines() if line.startswith("  ")}


# Two classes with a member of one name; the production side shows which
# one it calls through the receiver's declaration.
SHARED_NAME = {
    "app/Panel.h": """
        namespace tavrinox {
        class Panel { public: void reset(); void draw(); };
        class Counter { public: void reset(); };
        }
    """,
    "app/tests/PanelTest.cpp": """
        void t(tavrinox::Panel& p) { p.reset(); p.draw(); }
    """,
}

CASES = [
    # (what, production files, used, flagged)
    ("a file's alias is its class, not another file's template parameter of that name",
     {"app/Keys.cpp": "using K = Keys; void run() { use(K::reset); }",
      "app/Tool.h": "template <class K> void each(K k) { K::draw(); }",
      "app/Paint.cpp": "int main() { Panel panel; each(panel); }"},
     {"tavrinox::Panel::draw"}, {"tavrinox::Counter::reset", "tavrinox::Panel::reset"}),
    ("a local or parameter hides the member of that name",
     {"app/Owner.h": "class Owner { Panel* view(); void go(); };",
      "app/Owner.cpp": "void Owner::go() { Counter* view = pick(); view->reset(); }"},
     {"tavrinox::Counter::reset"}, {"tavrinox::Panel::reset"}),
    ("the own header's alias names the class in its source",
     {"app/Owner.h": "class Owner { using Tab = Counter; void go(); };",
      "app/Owner.cpp": "void Owner::go() { Tab::reset(); }"},
     {"tavrinox::Counter::reset"}, {"tavrinox::Panel::reset"}),
    ("a local's declared class picks the member",
     {"app/Main.cpp": "void run() { Counter c; c.reset(); Panel p; p.draw(); }"},
     {"tavrinox::Counter::reset", "tavrinox::Panel::draw"}, {"tavrinox::Panel::reset"}),
    ("a member declared in the header, held by a smart pointer",
     {"app/Owner.h": "class Owner { void go(); std::unique_ptr<Counter> counter_; Panel* panel_; };",
      "app/Owner.cpp": "void Owner::go() { counter_->reset(); panel_->draw(); }"},
     {"tavrinox::Counter::reset"}, {"tavrinox::Panel::reset"}),
    ("a receiver whose class the text does not show is no use of a name two classes share",
     {"app/Main.cpp": "void run() { auto c = make(); c.reset(); make().draw(); }"},
     {"tavrinox::Panel::draw"}, {"tavrinox::Counter::reset", "tavrinox::Panel::reset"}),
    ("an initialiser, a singleton and `this` tell the class",
     {"app/Main.cpp": "void run() { auto c = std::make_unique<Counter>(); c->reset(); Panel p; p.draw(); }",
      "app/Panel.cpp": "void Panel::draw() { this->reset(); }",
      "app/Tool.cpp": "void use() { Counter::shared().reset(); }"},
     {"tavrinox::Counter::reset", "tavrinox::Panel::reset"}, set()),
    ("a constructor's initialiser is no declaration; the header's is",
     {"app/Owner.h": "class Owner { Owner(); void go(); std::unique_ptr<Counter> counter_; };",
      "app/Owner.cpp": "Owner::Owner() : counter_(make()) {}\nvoid Owner::go() { counter_->reset(); }"},
     {"tavrinox::Counter::reset"}, {"tavrinox::Panel::reset"}),
    ("two classes of one header hold members of one name: the function's own class tells",
     {"app/Pair.h": "class Left { void go(); Counter* part_; };\nclass Right { void go(); Panel* part_; };",
      "app/Pair.cpp": "void Left::go() { part_->reset(); }\nvoid Right::go() { part_->draw(); }"},
     {"tavrinox::Counter::reset", "tavrinox::Panel::draw"}, {"tavrinox::Panel::reset"}),
    ("a member's member takes its class from the body of what holds it",
     {"app/Parts.h": "struct Parts { Counter* counter; Panel panel; };",
      "app/Owner.h": "class Owner { void go(); std::unique_ptr<Parts> d; };",
      "app/Owner.cpp": "void Owner::go() { d->counter->reset(); d->panel.draw(); }"},
     {"tavrinox::Counter::reset", "tavrinox::Panel::draw"}, {"tavrinox::Panel::reset"}),
    ("a range-for's auto takes the class the container holds, through a holder and another file's alias",
     {"app/Board.h": "class Board { using Part = Counter; };",
      "app/Main.cpp": """
          void run(const std::vector<std::shared_ptr<Part>>& parts, std::vector<Panel> panels) {
              for (const auto& p : parts) p->reset();
              for (auto& q : panels) q.draw();
          }"""},
     {"tavrinox::Counter::reset", "tavrinox::Panel::draw"}, {"tavrinox::Panel::reset"}),
    ("a class whose code spans files finds its members where its body is",
     {"app/Owner.h": "class Owner { void go(); Counter* counter_; };",
      "app/OwnerParts.cpp": "void Owner::go() { counter_->reset(); }"},
     {"tavrinox::Counter::reset"}, {"tavrinox::Panel::reset"}),
    ("a private member's return type tells the class of a call on it",
     {"app/Owner.h": "class Owner { public: void go(); private: Counter& counter() const; };",
      "app/Owner.cpp": "void Owner::go() { counter().reset(); }",
      "app/Main.cpp": "int main() { Owner owner; owner.go(); }"},
     {"tavrinox::Counter::reset"}, {"tavrinox::Panel::reset"}),
    ("an auto made by a call takes the class the call returns",
     {"app/Keeper.h": "class Keeper { public: static Counter* existing(); };",
      "app/Main.cpp": "void run() { if (auto* c = Keeper::existing()) c->reset(); }"},
     {"tavrinox::Counter::reset"}, {"tavrinox::Panel::reset"}),
    ("a member is found in a base of the class that holds it",
     {"app/Views.h": "struct Views { Counter* counter; };\nstruct Whole : Views { int n; };",
      "app/Owner.h": "class Owner { void go(); std::unique_ptr<Whole> d; };",
      "app/Owner.cpp": "void Owner::go() { d->counter->reset(); }"},
     {"tavrinox::Counter::reset"}, {"tavrinox::Panel::reset"}),
    ("an Atomic's get() gives what it holds; a member container's elements from another file",
     {"app/Owner.h": "class Owner { void go(); void each(); Atomic<std::shared_ptr<Counter>> counter_; "
                     "std::vector<Panel*> panels_; };",
      "app/OwnerMore.cpp": """
          void Owner::go() { if (auto c = counter_.get()) c->reset(); }
          void Owner::each() { for (auto* p : panels_) p->draw(); }"""},
     {"tavrinox::Counter::reset", "tavrinox::Panel::draw"}, {"tavrinox::Panel::reset"}),
    ("a weak pointer's lock() gives the class it holds",
     {"app/Main.cpp": "void run() { std::weak_ptr<Counter> weak = make(); if (auto c = weak.lock()) c->reset(); }"},
     {"tavrinox::Counter::reset"}, {"tavrinox::Panel::reset"}),
    ("auto from a member's get() takes the class the member holds",
     {"app/Owner.h": "class Owner { void go(); std::shared_ptr<Counter> counter_; };",
      "app/Owner.cpp": "void Owner::go() { auto c = counter_.get(); c->reset(); }"},
     {"tavrinox::Counter::reset"}, {"tavrinox::Panel::reset"}),
    ("a member's lock() through another file's alias takes the class the alias stands for",
     {"app/Board.h": "class Board { using Sheet = Panel; };",
      "app/Keeper.h": "class Keeper { void go(); std::weak_ptr<Sheet> sheet_; };",
      "app/Keeper.cpp": "void Keeper::go() { if (auto p = sheet_.lock()) p->reset(); }"},
     {"tavrinox::Panel::reset"}, {"tavrinox::Counter::reset"}),
    ("a captured self is the code's own class",
     {"app/Panel.cpp": """
         void Panel::draw() {
             run([self = shared_from_this()] { self->reset(); });
             auto weak = weak_from_this();
             run([weak] { if (auto p = weak.lock()) p->reset(); });
         }""",
      "app/Main.cpp": "int main() { Panel panel; panel.draw(); }"},
     {"tavrinox::Panel::reset"}, {"tavrinox::Counter::reset"}),
    ("a member function's parameter is no member: the local's class tells",
     {"app/Owner.h": "class Owner { void go(); void show(Counter* part); };",
      "app/Owner.cpp": "void Owner::go() { Panel* part = make(); part->reset(); }"},
     {"tavrinox::Panel::reset"}, {"tavrinox::Counter::reset"}),
    ("overloads are told apart by what the arguments show",
     {"app/Sink.h": "namespace tavrinox { class Sink { public: void put(int); void put(const QString&); }; }",
      "app/Main.cpp": "void run(Sink& s) { s.put(3); }"},
     {"tavrinox::Sink::put(int)"}, {"tavrinox::Sink::put(QString)"}),
    ("a call through a base reaches the derived class's member, and back",
     {"app/Shape.h": """
         namespace tavrinox {
         class Shape { public: virtual void paint(); void origin(); };
         class Circle : public Shape { public: virtual void paint(); void radius(); };
         class Square : public Shape { public: void radius(); };
         }""",
      "app/Main.cpp": "void run(Shape* s, Circle c, Square q) { s->paint(); c.origin(); c.radius(); }"},
     {"tavrinox::Shape::paint", "tavrinox::Circle::paint", "tavrinox::Shape::origin",
      "tavrinox::Circle::radius"}, {"tavrinox::Square::radius"}),
    ("a slot connected by its address, a free function passed as a value",
     {"app/Main.cpp": """
         void run(Counter* c) {
             QObject::connect(b, &QPushButton::clicked, c, &Counter::reset);
             std::function<void()> f = onQuit;
         }""",
      "app/Quit.h": "namespace tavrinox { void onQuit(); void onStay(); }"},
     {"tavrinox::Counter::reset", "tavrinox::onQuit"}, {"tavrinox::onStay", "tavrinox::Panel::reset"}),
    ("what the meta-object reaches by name: a property, an invoked slot",
     {"app/Glow.h": """
         namespace tavrinox {
         class Glow : public QObject {
             Q_OBJECT
             Q_PROPERTY(qreal level READ level WRITE setLevel)
             Q_PROPERTY(qreal tint READ tint WRITE setTint)
         public:
             qreal level() const; void setLevel(qreal); qreal tint() const; void setTint(qreal);
         public slots:
             void refresh(); void rebuild();
         };
         }""",
      "app/Main.cpp": """
         void run(QObject* g) {
             new QPropertyAnimation(g, "level");
             QMetaObject::invokeMethod(g, "refresh");
         }"""},
     {"tavrinox::Glow::level", "tavrinox::Glow::setLevel", "tavrinox::Glow::refresh"},
     {"tavrinox::Glow::tint", "tavrinox::Glow::setTint", "tavrinox::Glow::rebuild"}),
    ("a page's script in a literal calls an invocable by name",
     {"app/Bridge.h": """
         namespace tavrinox {
         class Bridge : public QObject {
             Q_OBJECT
         public:
             Q_INVOKABLE void postMessage(const QVariant& body);
             Q_INVOKABLE void postLater(const QVariant& body);
         };
         }""",
      "app/Page.cpp": """
         const char* const shim = R"JS(
         (function () { bridge.postMessage(body); })();
         )JS";"""},
     {"tavrinox::Bridge::postMessage"}, {"tavrinox::Bridge::postLater"}),
    ("a form file names the slot it connects",
     {"app/Form.h": "namespace tavrinox { class Form { public: void applyTheme(); void dropTheme(); }; }",
      "app/Form.ui": "<connection><slot>applyTheme()</slot></connection>"},
     {"tavrinox::Form::applyTheme"}, {"tavrinox::Form::dropTheme"}),
    ("a template parameter's receiver counts for the classes calls deduce, a captured member's too, no other",
     {"app/Shared.h": """
         namespace tavrinox {
         class Clock { public: static Clock& shared(); };
         class Bell { public: static Bell& shared(); };
         class Lamp { public: static Lamp& shared(); };
         struct Config { Lamp* lamp = nullptr; };
         }""",
      "app/Main.cpp": """
         template <typename T> T& orShared(T* given) { return given ? *given : T::shared(); }
         void run(Clock* clock, Config config) {
             orShared(clock);
             post([given = config.lamp] { orShared(given); });
         }"""},
     {"tavrinox::Clock::shared", "tavrinox::Lamp::shared"}, {"tavrinox::Bell::shared"}),
    ("a member reached through a template parameter counts for the class a base instantiates it with",
     {"app/Record.h": """
         namespace tavrinox {
         template <class Derived> class Record {
         public:
             void save() { self().encode(); }
             void keep(const Derived& old) { old.check(); }
             Derived& self();
         };
         class Row : public Record<Row> { public: void encode() const; void check() const; };
         class Cell { public: void encode() const; void check() const; };
         }""",
      "app/Main.cpp": "void run(Row& row) { row.save(); row.keep(row); }"},
     {"tavrinox::Row::encode", "tavrinox::Row::check"}, {"tavrinox::Cell::encode", "tavrinox::Cell::check"}),
    ("what only test-only functions call is test-only, down a chain of two, and so is a call of its own",
     {"app/Chain.h": """
         namespace tavrinox {
         class Chain { public: void top(); void middle(); void leaf(); void root(); void under(); void loop(); };
         }""",
      "app/Chain.cpp": """
         void Chain::top() { middle(); }
         void Chain::middle() { leaf(); }
         void Chain::root() { under(); }
         void Chain::loop() { loop(); }""",
      "app/Main.cpp": "int main() { Chain chain; chain.root(); }",
      "app/tests/ChainTest.cpp": "void t(Chain& c) { c.top(); c.loop(); }"},
     {"tavrinox::Chain::root", "tavrinox::Chain::under"},
     {"tavrinox::Chain::top", "tavrinox::Chain::middle", "tavrinox::Chain::leaf", "tavrinox::Chain::loop"}),
    ("a constructor's parameter tells its class past the member initialisers",
     {"app/Owner.h": "class Owner : public Base { public: Owner(Panel& given, int n); private: Panel* panel_; };",
      "app/Owner.cpp": "Owner::Owner(Panel& given, int n) : Base(n), panel_(&given) { given.reset(); }",
      "app/Main.cpp": "int main() { Panel p; Owner o(p, 1); }"},
     {"tavrinox::Panel::reset"}, {"tavrinox::Counter::reset"}),
]

# Two classes share a member's name, one in app/, one in kit/; a kit folder
# calls it through a receiver whose class the text does not show.
LAYERED = {
    "LAYERS": "platform\ncommunicator\nkit\napp\n",
    "kit/LAYERS": "common\ncalls\n",
    "app/LAYERS": "ask\nmenubar\n",
    "kit/calls/Named.h": "class Named { public: QString displayName(); };",
    "app/ask/Model.h": "namespace tavrinox { class Model { public: QString displayName(); QString title(); }; }",
    "app/menubar/Menu.h": "namespace tavrinox { class Menu { public: QString title(); }; }",
    "kit/calls/Recorder.cpp": "void record() { auto m = pick(); m.displayName(); m.title(); }",
    "app/ask/Use.cpp": "int main() { auto m = pick(); m.title(); }",
    "app/ask/tests/ModelTest.cpp": "void t(tavrinox::Model& m) { m.displayName(); m.title(); }",
    "app/menubar/tests/MenuTest.cpp": "void t(tavrinox::Menu& m) { m.title(); }",
}


QT_OVERRIDE = {
    "app/View.h": """
        namespace tavrinox {
        class View : public QWidget { public: QSize sizeHint() const; QSize hint() const; };
        }""",
}


class CheckTestOnlyFunctionsTest(unittest.TestCase):
    def test_what_production_reaches(self):
        for what, production, used, unused in CASES:
            with self.subTest(what):
                found = flagged({**SHARED_NAME, **production})
                self.assertFalse(used & found, f"counted as unused: {sorted(used & found)}")
                self.assertEqual(unused - found, set(), "missed")

    def test_a_receiver_of_unknown_class_counts_only_where_the_layers_let_it_reach(self):
        _, out = run(LAYERED, ["--unknown"])
        unknown = {line.split()[1] for line in out.splitlines() if line.startswith("  ")}
        # kit/calls cannot include app/ask: its call is no use of the app's member.
        self.assertNotIn("tavrinox::Model::displayName", unknown)
        self.assertIn("Named::displayName", unknown)
        # app/ask may not include app/menubar (a higher layer), but its own
        # class's member may be what it calls.
        self.assertIn("tavrinox::Model::title", unknown)
        self.assertNotIn("tavrinox::Menu::title", unknown)
        status, out = run(LAYERED, [])
        self.assertEqual(status, 1)
        self.assertIn("tavrinox::Model::displayName  (tests only)", out)
        self.assertIn("tavrinox::Menu::title  (tests only)", out)

    def test_allow_list_entries_of_the_app(self):
        header = {"app/A.h": "namespace tavrinox { class A { public: void kept(); void used(); void bare(); }; }",
                  "app/Main.cpp": "void run(A& a) { a.used(); }",
                  "app/tests/ATest.cpp": "void t(A& a) { a.kept(); a.bare(); }"}
        allow = "tavrinox::A::kept   test observer: the pane keeps its own flag\n"
        self.assertEqual(flagged({**header, "allow.txt": allow}), {"tavrinox::A::bare"})
        status, out = run({**header, "allow.txt": allow + "tavrinox::A::used   later (R1): gone\n"}, [])
        self.assertEqual(status, 1)
        self.assertIn("tavrinox::A::used: now called from production", out)
        # The app's functions need a caller or an entry, as the kit's do.
        status, out = run({**header, "allow.txt": allow}, [])
        self.assertEqual(status, 1)
        self.assertIn("tavrinox::A::bare  (tests only)", out)
        status, out = run({**header, "allow.txt": allow + "tavrinox::A::bare   no caller in the system\n"}, [])
        self.assertEqual(status, 1)
        self.assertIn("tavrinox::A::bare: the reason begins with a label", out)
        status, out = run({**header, "allow.txt": allow + "tavrinox::A::bare   no caller: the pane keeps its own copy\n"},
                          [])
        self.assertEqual(status, 0, out)

    def test_an_entry_for_what_nothing_calls_fails(self):
        header = {"app/A.h": "namespace tavrinox { class A { public: void kept(); void top(); void gone(); }; }",
                  "app/A.cpp": "void A::top() { kept(); }",
                  "app/tests/ATest.cpp": "void t(A& a) { a.top(); }"}
        allow = "".join(f"tavrinox::A::{name}   the pane keeps its own flag\n" for name in ("kept", "top", "gone"))
        status, out = run({**header, "allow.txt": allow}, [])
        self.assertEqual(status, 1, out)
        for what, name, problem in [
            ("called by a test-only function", "kept", None),
            ("called by a test", "top", None),
            ("called by nothing, tests included", "gone", "nothing calls it, tests and bench included"),
        ]:
            with self.subTest(what):
                if problem:
                    self.assertIn(f"tavrinox::A::{name}: {problem}", out)
                else:
                    self.assertNotIn(f"tavrinox::A::{name}:", out)

    def test_hooks_that_production_never_sets(self):
        header = {"app/Services.h": """
            namespace tavrinox {
            using Done = std::function<void(bool)>;
            struct Services {
                std::function<void()> onSave;
                std::function<void()> onLoad;
                Done onDone;
                std::function<void()> onQuit = [] {};
                std::function<void()> onIdle;
            };
            }""",
            "app/Main.cpp": "void run(Services& s) { s.onSave = [] {}; run(Services{.onDone = f}); }",
            "app/tests/T.cpp": "void t(Services& s) { s.onLoad = [] {}; }"}
        self.assertEqual({q for q in flagged(header) if "Services" in q},
                         {"tavrinox::Services::onLoad", "tavrinox::Services::onIdle"})
        allow = "tavrinox::Services::onLoad   test observer: the tests load their own frames\n"
        status, out = run({**header, "allow.txt": allow}, [])
        self.assertEqual(status, 1)
        self.assertIn("tavrinox::Services::onIdle  (hook)", out)
        self.assertNotIn("onLoad", out)
        status, out = run({**header, "allow.txt": allow + "tavrinox::Services::onSave   later (R1): x\n"}, [])
        self.assertIn("tavrinox::Services::onSave: now set by production", out)

    def test_a_positional_initialiser_sets_the_hooks_at_its_places(self):
        header = {"app/Request.h": """
            namespace tavrinox {
            struct Request {
                static int made;
                double pts;
                using Callback = std::function<void()>;
                std::function<void()> callback;
                std::function<void()> onCancel;
            };
            namespace other { struct Request { int a; int b; std::function<void()> late; }; }
            }"""}
        for what, main, unset in [
            ("the first two places filled", "void run() { auto r = Request{1.0, done}; }", {"onCancel", "late"}),
            ("every place filled", "void run() { use(tavrinox::Request{1.0, done, cancel}); }", {"late"}),
            ("designated initialisers name theirs", "void run() { use(Request{.pts = 1.0}); }",
             {"callback", "onCancel", "late"}),
            ("another namespace's class of that name", "void run() { use(other::Request{1, 2, g}); }",
             {"callback", "onCancel"}),
        ]:
            with self.subTest(what):
                found = flagged({**header, "app/Main.cpp": main})
                self.assertEqual({q.rsplit("::", 1)[1] for q in found if "Request" in q}, unset)

    def test_a_reason_is_a_sentence_and_later_names_its_issue(self):
        header = {"app/A.h": "namespace tavrinox { class A { public: void kept(); }; }",
                  "app/tests/ATest.cpp": "void t(A& a) { a.kept(); }"}
        for reason, problem in [("no caller", "begins with a label"), ("no caller: getter", "begins with a label"),
                                ("test observer", "begins with a label"),
                                ("test observer: the pane keeps its own flag", None),
                                ("later: the timeline window", "names the open issue"),
                                ("the menu reads it; later: the timeline window", "names the open issue"),
                                ("later (R1): the timeline window", None),
                                ("later (R7): the timeline window", "names R7, which"),
                                ("later (R1, R5): the timeline window", "names R5, which"),
                                ("no caller in the system: the tile's own button draws it", None),
                                # A label says why in a clause of its own.
                                ("no caller in the system", "begins with a label"),
                                ("no caller in the system:", "begins with a label"),
                                ("test hook: fake timers", "begins with a label"),
                                ("no caller yet: the token counter of the kit", "begins with a label"),
                                ("no caller: the pane keeps its own copy", None),
                                # A reason that waits names its open issue.
                                ("the CustomButton's tint colour, which no window reads yet", "names the open issue"),
                                ("not wired yet: the search window paints its own background", "names the open issue"),
                                ("the calls window comes later", "names the open issue"),
                                ("kept until the tag browser lands", "names the open issue"),
                                ("the list view is not built", "names the open issue"),
                                ("no caller: the search window draws it; not wired yet (R1)", None),
                                ("no caller: the calls window reads it, which comes later (R2)", None),
                                ("which no window reads yet (R7)", "names R7, which")]:
            with self.subTest(reason):
                status, out = run({**header, "allow.txt": f"tavrinox::A::kept   {reason}\n",
                                   "open-issues.txt": "R1  The first open issue\nR2  The second\n"}, [])
                if problem:
                    self.assertEqual(status, 1)
                    self.assertIn(problem, out)
                else:
                    self.assertEqual(status, 0, out)

    @unittest.skipUnless(load_check().qt_virtuals("QWidget"), "Qt headers not installed")
    def test_an_unmarked_qt_override_is_called_by_qt(self):
        found = flagged(QT_OVERRIDE)
        self.assertNotIn("tavrinox::View::sizeHint", found)
        self.assertIn("tavrinox::View::hint", found)


if __name__ == "__main__":
    sys.exit(unittest.main())
