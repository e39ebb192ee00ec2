// The catalog suite's fresh-catalog fixture and record builders, compiled into this suite too: each suite
// links only its own support folder.
#include "catalog/support/catalog_fixture.cpp"  // NOLINT(bugprone-suspicious-include)
#include "catalog/support/writer_fixture.cpp"   // NOLINT(bugprone-suspicious-include)
