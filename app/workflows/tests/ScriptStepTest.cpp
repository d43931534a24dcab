// test-labels: threads
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>

#include "WorkflowTestSupport.h"

using namespace workflowtest;
namespace fs = std::filesystem;

namespace {

// Scripts get Debian's zsh and python3.11 through a resources folder of the
// test's own, as an install lays the interpreter's link; the temporary
// folder's name holds a blank and a "$".
class ScriptStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path root = dir.path().toStdString();
        fs::create_directories(root / "resources" / "python3.11");
        fs::create_symlink("/usr/bin/python3.11", root / "resources" / "python3.11" / "python3.11");
        f.services->resourcesFolder = root / "resources";
        tmp = root / "temp a$HOME b";
        fs::create_directories(tmp);
        if (const char* old = std::getenv("TMPDIR")) oldTmp = old;
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        if (oldTmp)
            ::setenv("TMPDIR", oldTmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    Fixture f;
    QTemporaryDir dir;
    fs::path tmp;
    std::optional<std::string> oldTmp;
};

TEST_F(ScriptStepTest, ArgumentsOutputsAndTheirTrimming) {
    struct Case {
        const char* name;
        std::function<StepList()> steps;
        std::size_t checked;  // the step whose output is compared
        std::string output;
    };
    const Case cases[] = {
        {"python's outputs",
         [] {
             return StepList{variable("v", "step one"),
                             script<PythonStep>("print(OUTPUTS[0])\nprint(OUTPUTS[1])")};
         },
         1, "the input\nstep one"},
        {"the shell's $0 and $1",
         [] {
             return StepList{variable("v", "step one"), script<ShellStep>("echo \"$0|$1\"")};
         },
         1, "the input|step one"},
        {"line breaks trimmed, blanks kept",
         [] { return StepList{script<ShellStep>("printf '\\n\\r\\n  text \\t\\n\\n'")}; }, 0, "  text \t"},
        {"six arguments in a workflow of five steps",
         [] {
             return StepList{script<PythonStep>("print(len(OUTPUTS))"), variable("a", "1"),
                             variable("b", "2"), variable("c", "3"), variable("d", "4")};
         },
         0, "6"},
        {"the late line of a backgrounded child",
         [] { return StepList{script<ShellStep>("(sleep 1; echo late) & echo early")}; }, 0, "early\nlate"},
        {"tags are not replaced in code",
         [] {
             return StepList{variable("v", "x"), script<ShellStep>("echo '{OUTPUT 1}'")};
         },
         1, "{OUTPUT 1}"},
        {"output that is no UTF-8", [] { return StepList{script<ShellStep>("printf 'a\\377b'")}; }, 0, ""},
        {"the script's private folder",
         [] {
             return StepList{script<PythonStep>(
                 "import os, stat\nfolder = os.path.dirname(os.path.abspath(__file__))\n"
                 "print(oct(stat.S_IMODE(os.stat(folder).st_mode)))\nprint(os.path.dirname(folder))\n"
                 "print(os.path.basename(__file__))")};
         },
         0, ""},
    };
    for (const auto& c : cases) {
        auto w = f.workflow(c.steps(), "the input");
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(runToEnd(*w), "") << c.name;
        const std::string& output = w->steps()[c.checked]->output();
        if (std::string(c.name) == "the script's private folder") {
            EXPECT_EQ(output, "0o700\n" + tmp.string() + "\nscript.py");
        } else {
            EXPECT_EQ(output, c.output) << c.name;
        }
        if (std::string(c.name) == "the late line of a backgrounded child") {
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
        }
    }
    // Each run's folder goes with it.
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(ScriptStepTest, FailuresKeepWhatTheScriptPrintedAndSayWhatToDo) {
    {
        // A failing exit fails the step, keeps its text and ends the run.
        auto w = f.workflow({script<ShellStep>("ls /nonexistent"), variable("after", "x")});
        EXPECT_EQ(runToEnd(*w), "The script ended with exit status 2.");
        EXPECT_NE(w->steps()[0]->output().find("/nonexistent"), std::string::npos) << w->steps()[0]->output();
        EXPECT_NE(w->steps()[0]->output().find("No such file or directory"), std::string::npos);
        EXPECT_TRUE(w->steps()[0]->didRun());
        EXPECT_FALSE(w->steps()[1]->didRun());
        auto python = f.workflow({script<PythonStep>("print('partial')\nraise SystemExit(3)")});
        EXPECT_EQ(runToEnd(*python), "The script ended with exit status 3.");
        EXPECT_EQ(python->steps()[0]->output(), "partial");
    }
    struct Case {
        const char* name;
        std::shared_ptr<Step> step;
        const char* error;  // a part of the failure
    };
    const char* oldPath = std::getenv("PATH");
    const std::string path = oldPath ? oldPath : "";
    ::setenv("PATH", "/usr/bin:/bin", 1);
    const Case cases[] = {
        {"swift", script<SwiftStep>("print(OUTPUTS[0])"), "not available on this system"},
        {"applescript", script<AppleScriptStep>("return \"x\""), "not available on this system"},
    };
    for (const auto& c : cases) {
        auto w = f.workflow({c.step});
        const std::string failure = runToEnd(*w);
        EXPECT_NE(failure.find(c.error), std::string::npos) << c.name << ": " << failure;
        EXPECT_EQ(c.step->errorMsg(), failure);
    }
    ::setenv("PATH", path.c_str(), 1);

    f.services->resourcesFolder = dir.filePath("nowhere").toStdString();
    auto w = f.workflow({script<PythonStep>("print(1)")});
    const std::string failure = runToEnd(*w);
    EXPECT_EQ(failure.rfind("Cannot load python interpreter from app bundle", 0), 0u) << failure;
    EXPECT_NE(failure.find("apt install python3.11"), std::string::npos) << failure;
}

TEST_F(ScriptStepTest, ASecondRunWhileOneIsUnderWayIsRefused) {
    auto w = f.workflow({script<ShellStep>("sleep 0.3; echo \"$0\"")}, "first");
    bool firstDone = false;
    std::string firstFailure = "(none)";
    w->run([&](std::exception_ptr error) {
        firstDone = true;
        firstFailure = errorText(error);
    });
    w->setQuery("second");
    std::string secondFailure;
    w->run([&](std::exception_ptr error) { secondFailure = errorText(error); });
    EXPECT_EQ(secondFailure, PlaygroundModel::alreadyRunningMessage);
    ASSERT_TRUE(testsupport::spinUntil([&] { return firstDone; }));
    EXPECT_EQ(firstFailure, "");
    // The query is read when the step starts: the first run's.
    EXPECT_EQ(w->output(), "first");
    EXPECT_EQ(runToEnd(*w), "");
    EXPECT_EQ(w->output(), "second");
}

}  // namespace
