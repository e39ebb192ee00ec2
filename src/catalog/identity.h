// Item identity inside SQL: the function lorvane_hash_id, which gives the same item id as
// item_id_for_path (common/path_keys.h), the one rule for ids everywhere else.
#pragma once

#include "common/path_keys.h"
#include "common/result.h"

namespace lorvane::catalog {

class Connection;

// Registers lorvane_hash_id(path) on the connection: one argument, deterministic, UTF-8; answers the
// item id of a text and fails the statement for any other value or invalid UTF-8. It stays registered
// for the life of the connection.
Status register_hash_id_function(Connection& conn);

}  // namespace lorvane::catalog
