// The catalog suite's temporary folders and catalog helpers, compiled into this suite too: each suite links
// only its own support folder.
#include "catalog/support/catalog_fixture.cpp"  // NOLINT(bugprone-suspicious-include)
