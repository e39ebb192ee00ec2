// The shell suite's synchronous command-call helper, compiled into this suite too: each suite links only its
// own support folder.
#include "shell/support/call_command.cpp"  // NOLINT(bugprone-suspicious-include)
