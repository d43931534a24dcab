// The workflow runner's cost per step and a Python script step's cost,
// each beside a same-run baseline:
//   runner   a 200-step workflow of set-variable and if steps, per step,
//            beside the tag expansion of the same texts alone
//   python   a Python script step printing its input, beside
//            `python3.11 -c` of the same script started directly
// Run: build/<flavour>/bench/bench_WorkflowBench [rounds]
//
// Figures only (no target is given for either); the exit status is
// non-zero when a run fails or the Python step prints something else.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "BenchVerdict.h"
#include "ask/LLMRegistry.h"
#include "moviechunks/HLSConversion.h"
#include "workflows/PlaygroundModel.h"

using namespace tavrinox;
using namespace tavrinox::playground;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void runToEnd(PlaygroundModel& workflow) {
    bool done = false;
    workflow.run([&](std::exception_ptr error) {
        done = true;
        if (error) std::printf("set-up: a workflow run failed: %s\n", benchverdict::judge(false));
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    LLMRegistry registry(nullptr);
    auto services = std::make_shared<WorkflowServices>();
    services->registry = &registry;
    services->mainDb = services->extrasDb = [] { return std::shared_ptr<mnemix::sql::DatabasePool>(); };

    // 100 pairs: a variable that reads the one before it, an if on it.
    StepList steps;
    for (int i = 0; i < 100; ++i) {
        auto variable = std::make_shared<SetVariableStep>();
        variable->setName("v" + std::to_string(i % 10));
        variable->setValue(i == 0 ? "{INPUT}" : "{OUTPUT " + std::to_string(2 * i - 1) + "}");
        auto condition = std::make_shared<IfStartStep>();
        condition->setCondition("{OUTPUT " + std::to_string(2 * i + 1) + "}");
        steps.push_back(variable);
        steps.push_back(condition);
    }
    PlaygroundModel workflow(services);
    workflow.setSteps(steps);
    workflow.setQuery("1");
    runToEnd(workflow);
    auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) runToEnd(workflow);
    const double perStep = secondsSince(start) / (rounds * double(steps.size()));
    start = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const auto& step : steps) {
            const auto* variable = dynamic_cast<SetVariableStep*>(step.get());
            const std::string& text =
                variable ? variable->value() : static_cast<IfStartStep*>(step.get())->condition();
            volatile auto size = PlaygroundModel::replaceTags(text, "1", steps, *services).size();
            (void)size;
        }
    const double tagsOnly = secondsSince(start) / (rounds * double(steps.size()));
    std::printf("runner: %.2f us per step (200 steps), tag expansion alone %.2f us, ratio %.2f\n",
                perStep * 1e6, tagsOnly * 1e6, perStep / tagsOnly);

    // The Python step through the app's resources link, against the same
    // interpreter started directly with the same script.
    QTemporaryDir resources;
    std::filesystem::create_directories(resources.filePath("python3.11").toStdString());
    std::filesystem::create_symlink("/usr/bin/python3.11",
                                    resources.filePath("python3.11/python3.11").toStdString());
    services->resourcesFolder = resources.path().toStdString();
    auto python = std::make_shared<PythonStep>();
    python->setCode("print(OUTPUTS[0])");
    PlaygroundModel scripted(services);
    scripted.setSteps({python});
    scripted.setQuery("the input");
    const int scriptRounds = std::max(5, rounds / 5);
    runToEnd(scripted);
    start = Clock::now();
    for (int r = 0; r < scriptRounds; ++r) runToEnd(scripted);
    const double step = secondsSince(start) / scriptRounds;
    if (python->output() != "the input")
        std::printf("set-up: the python step printed \"%s\": %s\n", python->output().c_str(),
                    benchverdict::judge(false));
    const std::vector<std::string> direct{
        "-c", "import sys\nOUTPUTS = sys.argv\nOUTPUTS.pop(0)\nprint(OUTPUTS[0])", "the input"};
    (void)mnemix::hls::runCmd("/usr/bin/python3.11", direct, std::chrono::seconds(60));
    start = Clock::now();
    for (int r = 0; r < scriptRounds; ++r)
        (void)mnemix::hls::runCmd("/usr/bin/python3.11", direct, std::chrono::seconds(60));
    const double baseline = secondsSince(start) / scriptRounds;
    std::printf("python step: %.1f ms per run, python3.11 -c directly %.1f ms, ratio %.2f\n", step * 1e3,
                baseline * 1e3, step / baseline);
    return benchverdict::exitStatus();
}
