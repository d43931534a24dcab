// test-labels: threads
#include <gtest/gtest.h>
#include <signal.h>

#include <QTemporaryDir>
#include <fstream>

#include "RecordedDatabases.h"
#include "WorkflowTestSupport.h"
#include "platform/UserDefaults.h"

using namespace workflowtest;
namespace fs = std::filesystem;

namespace {

// Gone, or a zombie its new parent has yet to reap: no longer running.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::vector<pid_t> pidsIn(const fs::path& file) {
    std::vector<pid_t> pids;
    std::ifstream in(file);
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

// Steps that never end on their own, on the recorded databases, with the
// time limits read from a settings domain of the test's own.
class WorkflowStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path().toStdString();
        testsupport::writeRecordedDatabases(root);
        if (HasFatalFailure()) return;
        db = mnemix::DBStorage::open(root / "app.db", true);
        f.services->mainDb = [this] { return db; };
        f.services->defaults = &defaults;
    }

    QTemporaryDir dir;
    fs::path root;
    platform::UserDefaults defaults{"test.workflows", (dir.path() + "/defaults").toStdString()};
    Fixture f;
    std::shared_ptr<mnemix::sql::DatabasePool> db;
};

TEST_F(WorkflowStopTest, AStuckScriptOrQueryIsEndedByCancelOrItsLimitAndTheWorkflowRunsAgain) {
    struct Case {
        const char* name;
        StepType kind;
        bool cancel;  // else its limit ends it
        const char* error;
    };
    const Case cases[] = {
        {"a script, cancelled", StepType::shell, true, PlaygroundModel::cancelledMessage},
        {"a script past its limit", StepType::shell, false,
         "The script ran longer than its time limit (700 ms) and was ended with the programs it started."},
        {"a query, cancelled", StepType::sql, true, PlaygroundModel::cancelledMessage},
        {"a query past its limit", StepType::sql, false,
         "The query ran longer than its time limit (700 ms) and was stopped."},
    };
    const fs::path pids = root / "pids";
    // A child in the background and the script itself, both sleeping.
    const std::string sleeper =
        "sleep 1000 & echo $! >> '" + pids.string() + "'; echo $$ >> '" + pids.string() + "'; wait";
    // Counts rows that never end; it returns nothing before its end.
    const std::string endless =
        "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT count(*) AS n FROM r";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(pids);
        const bool script = c.kind == StepType::shell;
        defaults.set(script ? scriptTimeLimit.setting : sqlTimeLimit.setting, c.cancel ? 600.0 : 0.7);
        std::shared_ptr<Step> step;
        if (script) {
            step = workflowtest::script<ShellStep>(sleeper);
        } else {
            auto sql = std::make_shared<SQLStep>();
            sql->setSql(endless);
            step = sql;
        }
        auto w = f.workflow({step});
        const auto run = start(*w);
        EXPECT_TRUE(w->isRunning());
        if (script) {
            ASSERT_TRUE(testsupport::spinUntil([&] { return pidsIn(pids).size() == 2; }));
        }
        if (c.cancel) {
            // Well past any start-up, so it is the stuck part that is stopped.
            testsupport::spinUntil([] { return false; }, std::chrono::milliseconds(300));
            EXPECT_FALSE(run->done);
            w->cancel();
            EXPECT_TRUE(run->done) << "a cancel ends the run at once";
        }
        ASSERT_TRUE(testsupport::spinUntil([&] { return run->done; }));
        EXPECT_EQ(run->failure, c.error);
        EXPECT_EQ(step->errorMsg(), c.error);
        EXPECT_FALSE(w->isRunning());
        EXPECT_FALSE(step->isRunning());
        for (const pid_t pid : pidsIn(pids))
            EXPECT_TRUE(testsupport::spinUntil([&] { return ended(pid); })) << "pid " << pid << " still runs";

        // The same workflow again, on the same worker: it must be free.
        if (script)
            std::static_pointer_cast<ShellStep>(step)->setCode("echo again");
        else
            std::static_pointer_cast<SQLStep>(step)->setSql("SELECT 1 AS n");
        EXPECT_EQ(runToEnd(*w), "");
        EXPECT_EQ(step->errorMsg(), "");
        EXPECT_EQ(w->output(), script ? "again" : R"([{"n":1}])");
    }
}

TEST_F(WorkflowStopTest, EachKindHasItsOwnLimitAndASettingChangesIt) {
    EXPECT_EQ(f.services->timeLimit(StepType::prompt), std::chrono::minutes(5));
    EXPECT_EQ(f.services->timeLimit(StepType::sql), std::chrono::minutes(1));
    for (auto kind : {StepType::swift, StepType::python, StepType::shell, StepType::appleScript})
        EXPECT_EQ(f.services->timeLimit(kind), std::chrono::minutes(10));
    EXPECT_EQ(f.services->timeLimit(StepType::variableSet), std::chrono::milliseconds(0));
    defaults.set(sqlTimeLimit.setting, 2.5);
    EXPECT_EQ(f.services->timeLimit(StepType::sql), std::chrono::milliseconds(2500));
    // Nothing sensible: the kind's own.
    defaults.set(sqlTimeLimit.setting, -3.0);
    EXPECT_EQ(f.services->timeLimit(StepType::sql), std::chrono::minutes(1));
    defaults.set(sqlTimeLimit.setting, std::string("soon"));
    EXPECT_EQ(f.services->timeLimit(StepType::sql), std::chrono::minutes(1));
}

}  // namespace
