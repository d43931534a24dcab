// test-labels:
// test-batch: alone
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "HangGuard.h"
#include "WorkflowTestSupport.h"
#include "common/DateFormatting.h"

using namespace workflowtest;

namespace {

// The date tags read the process's zone and language: pinned before any
// formatter is made.
const bool pinnedZoneAndLanguage = [] {
    ::setenv("TZ", "UTC", 1);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    ::tzset();
    return true;
}();

std::shared_ptr<Step> failing() {
    return repeatStep("no digits");
}

struct Expected {
    bool didRun;
    std::string output;
    std::string errorMsg = {};
};

TEST(WorkflowRunner, BranchesFollowTheIfStepsAndAFailureEndsTheRun) {
    const std::string parseFailure = "Unable to parse output position from input: \"no digits\"";
    struct Case {
        const char* name;
        std::function<StepList()> steps;
        std::vector<Expected> expected;
        std::string failure = {};
    };
    auto a = [] { return variable("a", "A"); };
    auto b = [] { return variable("b", "B"); };
    auto c = [] { return variable("c", "C"); };
    auto otherwise = [] { return std::make_shared<IfElseStep>(); };
    auto end = [] { return std::make_shared<IfEndStep>(); };
    const Case cases[] = {
        {"if taken",
         [&] {
             return StepList{ifStep("1"), a(), otherwise(), b(), end()};
         },
         {{true, "1"}, {true, "A"}, {false, ""}, {false, ""}, {true, ""}}},
        {"if not taken",
         [&] {
             return StepList{ifStep("0"), a(), otherwise(), b(), end()};
         },
         {{true, "0"}, {false, ""}, {true, ""}, {true, "B"}, {true, ""}}},
        {"if not taken without else",
         [&] {
             return StepList{ifStep("0"), a(), end(), c()};
         },
         {{true, "0"}, {false, ""}, {true, ""}, {true, "C"}}},
        {"the first end-if ends every skip",
         [&] { return StepList{ifStep("0"), ifStep("1"), b(), end(), c(), end()}; },
         {{true, "0"}, {false, ""}, {false, ""}, {true, ""}, {true, "C"}, {true, ""}}},
        {"an inner end-if clears the state",
         [&] { return StepList{ifStep("1"), ifStep("1"), end(), otherwise(), b(), end()}; },
         {{true, "1"}, {true, "1"}, {true, ""}, {true, ""}, {true, "B"}, {true, ""}}},
        {"a failure at step 2 of 4",
         [&] {
             return StepList{a(), failing(), b(), c()};
         },
         {{true, "A"}, {true, "", parseFailure}, {false, ""}, {false, ""}},
         parseFailure},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto w = f.workflow(c.steps());
        // A previous run's state is cleared first.
        for (const auto& step : w->steps()) {
            step->setOutput("stale");
            step->setDidRun(true);
        }
        EXPECT_EQ(runToEnd(*w), c.failure) << c.name;
        ASSERT_EQ(w->steps().size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const auto& step = *w->steps()[i];
            EXPECT_EQ(step.didRun(), c.expected[i].didRun) << c.name << " step " << i + 1;
            EXPECT_EQ(step.output(), c.expected[i].output) << c.name << " step " << i + 1;
            EXPECT_EQ(step.errorMsg(), c.expected[i].errorMsg) << c.name << " step " << i + 1;
            EXPECT_FALSE(step.isRunning());
        }
        EXPECT_EQ(w->output(), c.expected.back().output) << c.name;
    }
}

TEST(WorkflowRunner, TheWorkflowOutputFollowsTheLastStep) {
    Fixture f;
    PlaygroundModel empty(f.services);
    EXPECT_EQ(runToEnd(empty), "");
    EXPECT_EQ(empty.output(), "");

    auto w = f.workflow(
        {variable("a", "one"), variable("b", "{OUTPUT 1} two"), variable("c", "{OUTPUT 2} three")});
    int changes = 0;
    QObject::connect(w.get(), &PlaygroundModel::outputChanged, [&] { ++changes; });
    EXPECT_EQ(runToEnd(*w), "");
    EXPECT_EQ(w->output(), "one two three");
    EXPECT_EQ(changes, 1);
    // The link follows the last step until the next run replaces it.
    w->steps().back()->setOutput("edited");
    EXPECT_EQ(w->output(), "edited");

    // A later step's output read early is the empty one of the reset, in
    // every run.
    auto early = f.workflow({variable("a", "[{OUTPUT 3}]"), variable("b", "x"), variable("c", "late")});
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(runToEnd(*early), "");
        EXPECT_EQ(early->steps()[0]->output(), "[]");
    }
}

TEST(WorkflowRunner, TagsExpandInOrderAndTrimOnlyLineBreaks) {
    Fixture f;
    f.services->clock = [] {
        return mnemix::Date::fromTimeIntervalSince1970(1704189900);
    };  // Tue 2024-01-02 10:05 UTC
    StepList steps{variable("a", ""), variable("b", ""), variable("c", "")};
    steps[0]->setOutput("first\r\n");
    steps[1]->setOutput("\u2028 second\t\n");
    steps[2]->setOutput("{CURRENT_DATE}");
    struct Case {
        std::string text, input, expected;
    };
    const Case cases[] = {
        {"[{OUTPUT 1}|{OUTPUT 2}]", "", "[first| second\t]"},
        {"{OUTPUT 0} {OUTPUT 4} {OUTPUT 01}", "", "{OUTPUT 0} {OUTPUT 4} {OUTPUT 01}"},
        {"[{INPUT}]", "\nquery\n", "[\nquery\n]"},
        {"{INPUT}", "\v\f\r\n\xC2\x85\xE2\x80\xA8\xE2\x80\xA9 q \t\n", " q \t"},
        {"{output 1} {INPUT }", "x", "{output 1} {INPUT }"},
        {"{OUTPUT 3}", "", "01-02-2024 10:05"},
        {"{CURRENT_DATE} {DAY_OF_WEEK}", "", "01-02-2024 10:05 Tuesday"},
        {"{INPUT}", "{DAY_OF_WEEK}", "Tuesday"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaygroundModel::replaceTags(c.text, c.input, steps, *f.services), c.expected) << c.text;

    // The schema: its fixed lines, in their order, around the statements.
    const std::string schema = PlaygroundModel::replaceTags("{DB_SCHEMA}", "", {}, *f.services);
    const char* const inOrder[] = {
        "SQLite schema:\n\nCREATE TABLE",
        "FrameOCR_FTS",
        "\n\n\nThis database contains data that was captured on a single user's computer over a period of "
        "time, "
        "relating to their computer usage.\n",
        "Examples of data collected: application launches, window focus intervals, window contents, "
        "documents "
        "opened, and websites visited.\n",
        "Descriptions for some of the database tables and columns are as follows:\n\nFrameOCR: ",
        "\n\nFrameOCR_FTS: ",
        "\n        SELECT",
        "\n\nOCRText: ",
        "\n\nOCRText_FTS: ",
        "\n\nApplicationWindow: ",
        "\n    All other columns should be ignored.",
        "\n\nApplicationRun: ",
        "\n\nActiveApplication: ",
        "\n\nActiveWindows: ",
        "\n\nFocusedWindow: ",
        "\n\nWebURLVisit: ",
        "\n\nSQLite FTS5 matching should be preferred on fields that support it, rather than 'LIKE' "
        "operations.\n"
        "Note that 'rowid' fields can only be used to JOIN a table with its FTS companion table."};
    std::size_t at = 0;
    for (const char* part : inOrder) {
        const std::size_t found = schema.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << schema;
        at = found + std::strlen(part);
    }
    EXPECT_EQ(at, schema.size());
    for (const std::string object :
         {"Application", "ApplicationRun", "FocusedWindow", "WebURLVisit", "FrameOCR", "OCRText"})
        EXPECT_TRUE(schema.find("CREATE TABLE \"" + object + "\"") != std::string::npos ||
                    schema.find("CREATE TABLE " + object + " ") != std::string::npos)
            << object;
}

TEST(WorkflowRunner, SetVariableAndIfSteps) {
    Fixture f;
    struct Case {
        const char* condition;
        const char* plain;
    };
    const Case cases[] = {{"true", "1"}, {"1", "1"}, {"True", "0"}, {" 1", "0"}, {"", "0"}, {"yes", "0"}};
    for (const auto& c : cases)
        for (const bool invert : {false, true}) {
            auto w = f.workflow({ifStep(c.condition, invert)});
            EXPECT_EQ(runToEnd(*w), "");
            EXPECT_EQ(w->output(), invert ? (std::string(c.plain) == "1" ? "0" : "1") : c.plain)
                << "\"" << c.condition << "\" invert " << invert;
        }
    // A tag's output of "1" and a line break holds: the break is trimmed.
    auto tagged = f.workflow({variable("v", "1\n"), ifStep("{OUTPUT 1}")});
    tagged->steps()[0]->setOutput("");
    EXPECT_EQ(runToEnd(*tagged), "");
    EXPECT_EQ(tagged->output(), "1");

    // A variable lives in the output of the first step that sets it.
    auto w = f.workflow(
        {variable("x", "a"), variable("y", "other"), variable("x", "b"), variable("z", "{OUTPUT 1}")});
    EXPECT_EQ(runToEnd(*w), "");
    EXPECT_EQ(w->steps()[0]->output(), "b");
    EXPECT_EQ(w->steps()[1]->output(), "other");
    EXPECT_EQ(w->steps()[2]->output(), "b");
    EXPECT_EQ(w->steps()[3]->output(), "b");
}

// How often each step ran, and the outputs it gave in order.
struct Trace {
    std::vector<int> runs;
    std::vector<std::vector<std::string>> outputs;
    std::vector<QMetaObject::Connection> connections;
    explicit Trace(PlaygroundModel& w) : runs(w.steps().size()), outputs(w.steps().size()) {
        for (std::size_t i = 0; i < w.steps().size(); ++i) {
            Step* step = w.steps()[i].get();
            connections.push_back(QObject::connect(step, &Step::isRunningChanged, [this, i, step] {
                if (step->isRunning()) ++runs[i];
            }));
            connections.push_back(QObject::connect(step, &Step::didRunChanged, [this, i, step] {
                if (step->didRun()) outputs[i].push_back(step->output());
            }));
            connections.push_back(QObject::connect(step, &Step::outputChanged, [this, i, step] {
                if (step->didRun()) outputs[i].push_back(step->output());
            }));
        }
    }
    ~Trace() {
        for (auto& c : connections) QObject::disconnect(c);
    }
};

TEST(WorkflowRunner, RepeatLoopsOverAJSONArray) {
    Fixture f;
    auto end = [] { return std::make_shared<RepeatEndStep>(); };
    {
        // Body twice, element by element; the repeat ends with "".
        auto w =
            f.workflow({variable("list", "[\"a\",\"b\"]"), repeatStep("{OUTPUT 1}"),
                        variable("seen", "{OUTPUT 3}{OUTPUT 2}"), end(), variable("after", "[{OUTPUT 2}]")});
        Trace trace(*w);
        EXPECT_EQ(runToEnd(*w), "");
        EXPECT_EQ(trace.runs, (std::vector<int>{1, 3, 2, 2, 1}));
        EXPECT_EQ(w->steps()[2]->output(), "\"a\"\"b\"");
        EXPECT_EQ(w->steps()[1]->output(), "");
        EXPECT_EQ(w->output(), "[]");
        // A second run starts the loop from the first element again.
        EXPECT_EQ(runToEnd(*w), "");
        EXPECT_EQ(w->steps()[2]->output(), "\"a\"\"b\"");
    }
    struct Case {
        const char* name;
        std::string input;
        std::function<StepList()> steps;
        std::vector<int> runs;
        std::string lastOutput;
        std::string failure = {};
    };
    const std::string notAnArray =
        "Unable to extract an array from input data. Make sure the output of the requested step is an array "
        "in "
        "JSON format.";
    const Case cases[] = {
        {"the input's array",
         "[1, 2]",
         [&] {
             return StepList{repeatStep("{INPUT}"), variable("s", "{OUTPUT 2}{OUTPUT 1}"), end()};
         },
         {3, 2, 2},
         ""},
        {"an empty array",
         "[]",
         [&] {
             return StepList{repeatStep("{INPUT}"), variable("s", "body"), end(), variable("t", "after")};
         },
         {1, 0, 0, 1},
         "after"},
        {"no end repeat",
         "[\"a\",\"b\"]",
         [&] {
             return StepList{repeatStep("{INPUT}"), variable("s", "{OUTPUT 1}")};
         },
         {1, 1},
         "\"a\""},
        {"no end repeat and an empty array",
         "[]",
         [&] {
             return StepList{repeatStep("{INPUT}"), variable("s", "x")};
         },
         {1, 0},
         ""},
        {"a slash escaped",
         "[\"a/b\", {\"k\": [1, null]}]",
         [&] {
             return StepList{repeatStep("{INPUT}"), variable("s", "{OUTPUT 2}{OUTPUT 1}"), end()};
         },
         {3, 2, 2},
         ""},
        {"an extra end repeat passes on",
         "[1]",
         [&] {
             return StepList{repeatStep("{INPUT}"), variable("a", "A"), end(), variable("b", "B"), end()};
         },
         {2, 1, 1, 1, 1},
         ""},
        {"an end repeat without a repeat",
         "",
         [&] {
             return StepList{end(), variable("c", "C")};
         },
         {1, 1},
         "C"},
        {"a number", "5", [&] { return StepList{repeatStep("{INPUT}")}; }, {1}, "", notAnArray},
        {"a string", "\"[1]\"", [&] { return StepList{repeatStep("{INPUT}")}; }, {1}, "", notAnArray},
        {"an object", "{\"a\": [1]}", [&] { return StepList{repeatStep("{INPUT}")}; }, {1}, "", notAnArray},
        {"no JSON", "[1, 2", [&] { return StepList{repeatStep("{INPUT}")}; }, {1}, "", notAnArray},
        {"no digits",
         "[]",
         [&] { return StepList{repeatStep("abc")}; },
         {1},
         "",
         "Unable to parse output position from input: \"abc\""},
        {"a position past the outputs",
         "[]",
         [&] {
             return StepList{variable("a", "[]"), variable("b", "[]"), repeatStep("{OUTPUT 9}")};
         },
         {1, 1, 1},
         "",
         "Invalid output: 9"},
        {"digits of two tags",
         "[]",
         [&] { return StepList{repeatStep("{OUTPUT 1}{OUTPUT 2}")}; },
         {1},
         "",
         "Invalid output: 12"},
        {"digits past int64",
         "[]",
         [&] { return StepList{repeatStep("Step 99999999999999999999")}; },
         {1},
         "",
         "Unable to parse output position from input: \"Step 99999999999999999999\""},
    };
    for (const auto& c : cases) {
        auto w = f.workflow(c.steps(), c.input);
        Trace trace(*w);
        bool done = false;
        std::string failure;
        w->run([&](std::exception_ptr error) {
            done = true;
            failure = errorText(error);
        });
        // Every loop here ends at once; one that went round for ever would
        // not.
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, testsupport::hangGuard)) << c.name;
        EXPECT_EQ(failure, c.failure) << c.name;
        EXPECT_EQ(trace.runs, c.runs) << c.name;
        EXPECT_EQ(w->output(), c.lastOutput) << c.name;
        if (std::string(c.name) == "the input's array") {
            EXPECT_EQ(trace.outputs[0], (std::vector<std::string>{"1", "2", ""})) << c.name;
            EXPECT_EQ(w->steps()[1]->output(), "12");
        }
        if (std::string(c.name) == "a slash escaped") {
            EXPECT_EQ(w->steps()[1]->output(), "\"a\\/b\"{\"k\":[1,null]}");
        }
    }
}

}  // namespace
