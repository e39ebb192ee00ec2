// The platform suite's test HTTP client, compiled into this suite too: each suite links only its own
// support folder.
#include "platform/support/http_client.cpp"  // NOLINT(bugprone-suspicious-include)
