#pragma once

#include <QCoreApplication>

#include "TestRoles.h"
#include "communicator/MatchmakingAgent.h"

// The rendezvous agent role of the program, started detached by the agent
// set-up: AgentRole.DISABLED_Serve.
inline const bool agentRoleRegistered = testsupport::registerRole(
    "AgentRole", "DISABLED_Serve",
    [] { EXPECT_EQ(ostrivan::runMatchmakingAgent(QCoreApplication::arguments().last().toStdString()), 0); },
    __FILE__, __LINE__);
