#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <string>

#include "communicator/OstrivanProcessCommunicator.h"
#include "communicator/VIDOZUAgent.h"

namespace testsupport {

// The rendezvous agent of a test program: the program itself, started again
// with only its `AgentRole.DISABLED_Serve` test (which the program defines),
// serving a private folder under `servicePrefix`. Set up once per suite.
class TestRendezvous {
public:
    explicit TestRendezvous(const std::string& servicePrefix) {
        ostrivan::VIDOZUAgentConfiguration::setAgentProgram(
            QCoreApplication::applicationFilePath().toStdString(),
            {"--gtest_also_run_disabled_tests", "--gtest_filter=AgentRole.DISABLED_Serve"});
        ostrivan::OstrivanProcessCommunicator::setupConnection(
            ostrivan::OstrivanProcessCommunicator::CustomServiceNamePrefix{servicePrefix},
            folder_.path().toStdString());
    }
    // The connection ends before its folder goes.
    ~TestRendezvous() { ostrivan::OstrivanProcessCommunicator::terminate(); }
    TestRendezvous(const TestRendezvous&) = delete;
    TestRendezvous& operator=(const TestRendezvous&) = delete;

private:
    QTemporaryDir folder_;
};

}  // namespace testsupport
