#pragma once
// The two processes that the supervisor starts on the chip's link: the host agent, and a
// reader of the shared memory that the agent leaves behind.
#include "platform/agent/StartupMode.h"

namespace Demo {

/// Runs the agent's four jobs until the supervisor asks it to finish, then prints and checks
/// what lives in its memory. Returns the process's exit status.
int runAgent(int linkFd, Agent::StartupMode mode);
/// Reads the shared files alone and checks them against the chip.
int runReader(int linkFd);

}  // namespace Demo
