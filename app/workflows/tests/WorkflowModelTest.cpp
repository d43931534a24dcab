// test-labels:
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "FifoRelease.h"
#include "WorkflowTestSupport.h"
#include "workflows/WorkflowFile.h"

using namespace workflowtest;
using nlohmann::json;

namespace {

template <class T>
bool isA(const std::shared_ptr<Step>& step) {
    return dynamic_cast<T*>(step.get()) != nullptr;
}

TEST(WorkflowModel, EveryKindIsMadeWithItsClassNameAndEmptyState) {
    Fixture f;
    struct Case {
        StepType type;
        const char* raw;
        const char* title;
        bool (*classMatches)(const std::shared_ptr<Step>&);
    };
    const Case cases[] = {
        {StepType::prompt, "prompt", "AI Prompt", isA<PromptStep>},
        {StepType::sql, "sql", "SQL Query", isA<SQLStep>},
        {StepType::swift, "swift", "Swift Script", isA<SwiftStep>},
        {StepType::python, "python", "Python Script", isA<PythonStep>},
        {StepType::shell, "shell", "Shell Script", isA<ShellStep>},
        {StepType::appleScript, "appleScript", "AppleScript", isA<AppleScriptStep>},
        {StepType::variableSet, "variableSet", "Set Variable", isA<SetVariableStep>},
        {StepType::ifStart, "ifStart", "If", isA<IfStartStep>},
        {StepType::ifElse, "ifElse", "Else", isA<IfElseStep>},
        {StepType::ifEnd, "ifEnd", "End If", isA<IfEndStep>},
        {StepType::repeatStart, "repeatStart", "Repeat", isA<RepeatStep>},
        {StepType::repeatEnd, "repeatEnd", "End Repeat", isA<RepeatEndStep>},
    };
    // The menu order is the order of the kinds.
    ASSERT_EQ(allCases<StepType>().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(allCases<StepType>()[i], c.type);
        const auto step = Step::make(c.type, &f.registry);
        EXPECT_TRUE(c.classMatches(step)) << c.raw;
        EXPECT_EQ(step->type(), c.type);
        EXPECT_EQ(rawValue(c.type), c.raw);
        EXPECT_EQ(title(c.type), c.title);
        EXPECT_FALSE(step->isRunning());
        EXPECT_FALSE(step->didRun());
        EXPECT_EQ(step->output(), "");
        EXPECT_EQ(step->errorMsg(), "");
        EXPECT_FALSE(step->id().isNull());
    }
    auto prompt = std::static_pointer_cast<PromptStep>(Step::make(StepType::prompt, &f.registry));
    // The editor's hints are no text of the step: nothing to send or save.
    EXPECT_EQ(prompt->instructions(), "");
    EXPECT_EQ(prompt->text(), "");
    EXPECT_EQ(prompt->model(), f.registry.pilvarBackend()->supportedModels().front());
    EXPECT_EQ(make<SQLStep>(StepType::sql)->sql(), "");
    EXPECT_EQ(make<SQLStep>(StepType::sql)->db(), SQLStep::Database::main);
    EXPECT_EQ(make<ShellStep>(StepType::shell)->code(), "");
    EXPECT_EQ(ModelError::generic("exactly this").what(), std::string("exactly this"));
}

TEST(WorkflowModel, IdentityStepNumbersAndReset) {
    Fixture f;
    PlaygroundModel fresh(f.services);
    EXPECT_EQ(fresh.title(), "");
    EXPECT_EQ(fresh.query(), "");
    EXPECT_FALSE(fresh.askEnabled());
    EXPECT_TRUE(fresh.steps().empty());
    EXPECT_EQ(fresh.output(), "");

    auto a = variable("a", "1"), b = variable("b", "2"), c = variable("c", "3");
    auto w = f.workflow({a, b, c});
    w->setTitle("Original");
    // The same id with other steps and title is the same workflow.
    auto copy = PlaygroundModel::decode(w->encode(), f.registry, f.services);
    EXPECT_TRUE(*copy->steps()[0] == *a);
    EXPECT_FALSE(*copy->steps()[0] == *b);
    copy->setTitle("Changed");
    copy->setSteps({});
    EXPECT_TRUE(*copy == *w);
    EXPECT_FALSE(PlaygroundModel(f.services) == *w);

    EXPECT_EQ(w->stepNumber(*a), 1u);
    EXPECT_EQ(w->stepNumber(*c), 3u);
    w->setSteps({c, a, b});
    EXPECT_EQ(w->stepNumber(*c), 1u);
    EXPECT_EQ(w->stepNumber(*b), 3u);
    EXPECT_EQ(w->stepNumber(*variable("a", "1")), 0u);

    // Every write of a published field tells its observers, once.
    int outputs = 0;
    QObject::connect(a.get(), &Step::outputChanged, [&] { ++outputs; });
    a->setOutput("x");
    a->setOutput("x");
    EXPECT_EQ(outputs, 1);
    a->setIsRunning(true);
    a->setDidRun(true);
    a->setErrorMsg("e");
    a->reset();
    EXPECT_TRUE(a->isRunning());
    EXPECT_FALSE(a->didRun());
    EXPECT_EQ(a->output(), "");
    EXPECT_EQ(a->errorMsg(), "");
}

// --- The file ---

const char* const stepID = "0f8fad5b-d9cb-469f-a165-70867728950e";

json workflowWith(const json& entry) {
    return json::array({{{"id", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"},
                         {"dateCreated", 757382400.125},
                         {"title", "T"},
                         {"query", "Q"},
                         {"steps", json::array({entry})}}});
}

json base(const char* type) {
    return {{"id", stepID}, {"type", type}};
}

std::shared_ptr<LLMModelNew> vendorModel(const std::string& apiName) {
    return std::make_shared<LLMModelNew>(apiName + " shown", apiName, "pilvar", ReasoningEffort::low);
}

TEST(WorkflowFileFormat, FixturesReadAsTheyMust) {
    struct Case {
        const char* name;
        json file;
        std::string error;  // empty: readable
        std::function<void(const Workflows&, Fixture&)> check;
    };
    const auto before = mnemix::Date::now();
    const Case cases[] = {
        {"a valid python step",
         workflowWith(
             {{"python", {{"_0", {{"super", {{"code", "print(OUTPUTS[0])"}, {"super", base("python")}}}}}}}}),
         "",
         [](const Workflows& w, Fixture&) {
             auto step = std::dynamic_pointer_cast<PythonStep>(w[0]->steps()[0]);
             ASSERT_TRUE(step);
             EXPECT_EQ(step->code(), "print(OUTPUTS[0])");
             EXPECT_EQ(step->id(), QUuid::fromString(QString(stepID)));
             EXPECT_FALSE(w[0]->askEnabled());
             EXPECT_DOUBLE_EQ(w[0]->dateCreated().timeIntervalSinceReferenceDate(), 757382400.125);
         }},
        {"code beside super",
         workflowWith({{"python", {{"_0", {{"code", "x"}, {"super", base("python")}}}}}}),
         "not found",
         {}},
        {"sql and prompt",
         workflowWith({{"sql", {{"_0", {{"sql", "x"}, {"super", base("sql")}}}}},
                       {"prompt", {{"_0", {{"text", "x"}, {"super", base("prompt")}}}}}}),
         "Invalid number of keys found, expected one.",
         {}},
        {"no kind at all", workflowWith({{"note", 1}}), "Invalid number of keys found, expected one.", {}},
        {"sql with an unknown key",
         workflowWith({{"sql", {{"_0", {{"sql", "select 1"}, {"super", base("sql")}}}}}, {"note", "x"}}), "",
         [](const Workflows& w, Fixture&) {
             auto step = std::dynamic_pointer_cast<SQLStep>(w[0]->steps()[0]);
             ASSERT_TRUE(step);
             EXPECT_EQ(step->sql(), "select 1");
             EXPECT_EQ(step->db(), SQLStep::Database::main);
         }},
        {"an end-if of the base object alone",
         workflowWith({{"ifEnd", {{"_0", {{"super", base("ifEnd")}}}}}}), "",
         [](const Workflows& w, Fixture&) { EXPECT_TRUE(isA<IfEndStep>(w[0]->steps()[0])); }},
        {"a db outside its list",
         workflowWith({{"sql", {{"_0", {{"sql", "x"}, {"db", "other"}, {"super", base("sql")}}}}}}),
         "invalid String value other",
         {}},
        {"a uuid that does not parse",
         workflowWith({{"ifEnd", {{"_0", {{"super", {{"id", "not-a-uuid"}, {"type", "ifEnd"}}}}}}}}),
         "does not parse",
         {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        try {
            const auto workflows = WorkflowFile::decode(c.file.dump(), f.registry, f.services);
            EXPECT_EQ(c.error, "") << c.name;
            if (c.check) c.check(workflows, f);
        } catch (const WorkflowFileError& error) {
            EXPECT_NE(c.error, "") << c.name << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos)
                << c.name << ": " << error.what();
        }
    }

    // No dateCreated: the time of reading.
    Fixture f;
    json undated = workflowWith({{"ifEnd", {{"_0", {{"super", base("ifEnd")}}}}}});
    undated[0].erase("dateCreated");
    const auto read = WorkflowFile::decode(undated.dump(), f.registry, f.services);
    EXPECT_GE(read[0]->dateCreated().timeIntervalSince(before), 0);
    EXPECT_LT(read[0]->dateCreated().timeIntervalSince(before), 60);
}

TEST(WorkflowFileFormat, PromptModelsResolveWithoutFailing) {
    auto prompt = [](json model) {
        json object = {{"text", "hi"}, {"super", base("prompt")}};
        if (!model.is_null()) object["model"] = model;
        return workflowWith({{"prompt", {{"_0", object}}}}).dump();
    };
    auto modelOf = [](const std::string& text, Fixture& f) {
        return std::static_pointer_cast<PromptStep>(WorkflowFile::decode(text, f.registry)[0]->steps()[0]);
    };
    Fixture f;
    const auto first = f.registry.pilvarBackend()->supportedModels().front();
    EXPECT_EQ(modelOf(prompt("gpt4_8k"), f)->model(), first);
    const auto gpt4 = vendorModel("gpt-4");
    f.registry.pilvarBackend()->setSupportedModels({first, vendorModel("gpt-4-32k"), gpt4});
    EXPECT_EQ(modelOf(prompt("gpt4_8k"), f)->model(), gpt4);
    EXPECT_EQ(modelOf(prompt("gpt4_128k"), f)->model(), first);
    // A record of a custom backend that was removed: the vendor's first.
    EXPECT_EQ(modelOf(prompt({{"backendID", "gone"}, {"model", "m"}}), f)->model(), first);
    EXPECT_EQ(modelOf(prompt({{"backendID", "pilvar"}, {"model", "gpt-4"}}), f)->model(), gpt4);
    EXPECT_EQ(modelOf(prompt(42), f)->model(), first);
    const auto read = modelOf(prompt(nullptr), f);
    EXPECT_EQ(read->model(), first);
    EXPECT_EQ(read->instructions(), "");
    EXPECT_EQ(read->format(), LLMModel::ResponseFormat::text);
    // Written back, always as a record.
    EXPECT_EQ(read->encode()["model"], json({{"backendID", "pilvar"}, {"model", first->apiName()}}));
}

TEST(WorkflowFileFormat, ARoundTripKeepsEveryFieldAndTheWrittenForm) {
    Fixture f;
    auto prompt = std::make_shared<PromptStep>(&f.registry);
    prompt->setInstructions("Be brief.");
    prompt->setText("Sum up {OUTPUT 2}");
    prompt->setFormat(LLMModel::ResponseFormat::json);
    auto sql = std::make_shared<SQLStep>();
    sql->setSql("SELECT 'a/b'");
    sql->setDb(SQLStep::Database::extras);
    StepList steps{prompt,
                   sql,
                   script<SwiftStep>("print(1)"),
                   script<PythonStep>("print(2)"),
                   script<ShellStep>("echo 3"),
                   script<AppleScriptStep>("return 4"),
                   variable("x", "v"),
                   ifStep("{OUTPUT 7}", true),
                   std::make_shared<IfElseStep>(),
                   std::make_shared<IfEndStep>(),
                   repeatStep("{INPUT}"),
                   std::make_shared<RepeatEndStep>()};
    auto w = f.workflow(steps, "the query");
    w->setTitle("Round");
    w->setAskEnabled(true);
    steps[0]->setOutput("not saved");
    const std::string text = WorkflowFile::encode({w});

    // Compact, sorted keys, upper-case ids, slashes escaped, script code one
    // level down.
    EXPECT_EQ(compactJSON(json::parse(text)), text);
    EXPECT_NE(text.find("SELECT 'a\\/b'"), std::string::npos);
    const json parsed = json::parse(text);
    EXPECT_EQ(parsed[0]["id"], w->id().toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(parsed[0]["steps"][3]["python"]["_0"]["super"]["code"], "print(2)");
    EXPECT_EQ(parsed[0]["steps"][3]["python"]["_0"]["super"]["super"]["type"], "python");
    EXPECT_EQ(parsed[0]["steps"][1]["sql"]["_0"]["super"]["id"],
              sql->id().toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(text.find("not saved"), std::string::npos);

    const auto back = WorkflowFile::decode(text, f.registry, f.services);
    ASSERT_EQ(back.size(), 1u);
    const auto& r = *back[0];
    EXPECT_EQ(r.id(), w->id());
    EXPECT_NEAR(r.dateCreated().timeIntervalSince(w->dateCreated()), 0, 0.0005);
    EXPECT_EQ(r.title(), "Round");
    EXPECT_EQ(r.query(), "the query");
    EXPECT_TRUE(r.askEnabled());
    ASSERT_EQ(r.steps().size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(r.steps()[i]->id(), steps[i]->id()) << i;
        EXPECT_EQ(r.steps()[i]->type(), steps[i]->type()) << i;
        EXPECT_EQ(r.steps()[i]->output(), "") << i;
        EXPECT_EQ(r.steps()[i]->encode(), steps[i]->encode()) << i;
    }
    EXPECT_EQ(WorkflowFile::encode(back), text);
}

TEST(WorkflowFileFormat, AFileThatFailsToReadIsKeptAsideAndTheUserIsTold) {
    Fixture f;
    QTemporaryDir dir;
    const std::filesystem::path file = dir.filePath("scripts.json").toStdString();
    const std::string broken = workflowWith({{"sql", {{"_0", {{"super", base("sql")}}}}}}).dump();
    auto write = [&](const std::string& text) { std::ofstream(file, std::ios::binary) << text; };
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_FALSE(WorkflowFile::load(file, f.registry).error);  // missing: nothing to say
    write(broken);
    const auto loaded = WorkflowFile::load(file, f.registry, f.services);
    EXPECT_TRUE(loaded.scripts.empty());
    ASSERT_TRUE(loaded.error);
    EXPECT_NE(loaded.error->find("scripts.json.bak"), std::string::npos) << *loaded.error;
    EXPECT_NE(loaded.error->find("key 'sql' not found"), std::string::npos) << *loaded.error;
    EXPECT_EQ(read(file.string() + ".bak"), broken);

    // The list the user then edits may replace the file: its old content
    // lives on beside it, and a second failure keeps its own copy.
    std::string error;
    ASSERT_TRUE(WorkflowFile::save(file, {f.workflow({variable("x", "1")})}, &error)) << error;
    EXPECT_EQ(WorkflowFile::load(file, f.registry).scripts.size(), 1u);
    EXPECT_EQ(read(file.string() + ".bak"), broken);
    write("[not json");
    EXPECT_TRUE(WorkflowFile::load(file, f.registry).error);
    EXPECT_EQ(read(file.string() + ".bak.1"), "[not json");
    EXPECT_EQ(read(file.string() + ".bak"), broken);
    // The same broken file read at every start is kept once, and each
    // message names that copy.
    for (int start = 0; start < 5; ++start) {
        const auto again = WorkflowFile::load(file, f.registry);
        ASSERT_TRUE(again.error);
        EXPECT_NE(again.error->find("kept as " + file.string() + ".bak.1."), std::string::npos)
            << *again.error;
    }
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".bak.2"));
    EXPECT_EQ(read(file.string()), "[not json");
}

// A FIFO or a folder in the file's place is named and left alone, without
// waiting on it, and what the user then edits does not replace it.
TEST(WorkflowFileFormat, SomethingElseThanAFileIsLeftAloneWithoutWaiting) {
    Fixture f;
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath("scripts.json").toStdString();
        ASSERT_EQ(fifo ? ::mkfifo(file.c_str(), 0600) : ::mkdir(file.c_str(), 0700), 0);
        std::optional<std::string> error;
        {
            const testsupport::FifoRelease release(file);
            error = WorkflowFile::load(file, f.registry, f.services).error;
        }
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("is not a regular file"), std::string::npos) << *error;
        std::string saved;
        EXPECT_FALSE(WorkflowFile::save(file, {f.workflow({variable("x", "1")})}, &saved));
        EXPECT_EQ(std::filesystem::is_fifo(file), fifo);
    }
}

}  // namespace
