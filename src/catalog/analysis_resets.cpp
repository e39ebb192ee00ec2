// The re-queue and reset statements of the analysis maintenance commands.
#include "catalog/analysis_resets.h"

#include "catalog/database.h"

namespace lorvane::catalog {
namespace {

// Lowers the level of items with set-wide statements under the connection lock, so the analysis
// picks them up again. An item at level 2 with both sizes goes to 1, and one lacking its height
// goes to 0.
constexpr std::string_view kRequeueSql =
    "UPDATE items SET has_metadata = CASE WHEN width IS NOT NULL AND height IS NOT NULL THEN 1 ELSE 0 END "
    "WHERE has_metadata < 3;";

constexpr std::string_view kResetSql =
    "DELETE FROM items_fts;"
    "DELETE FROM items_fts_map;"
    "DELETE FROM metadata;"
    "UPDATE items SET has_metadata = 0, width = NULL, height = NULL, duration_seconds = NULL;";

}  // namespace

Result<std::uint64_t> requeue_unparsed_items(Database& db) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  // Counts every row the WHERE matches, including those whose level was already right.
  Result<int> changed = (*locked)->execute(kRequeueSql);
  if (!changed) return std::move(changed).take_error();
  return static_cast<std::uint64_t>(*changed);
}

Result<std::uint64_t> reset_all_metadata(Database& db) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Connection& conn = **locked;
  Result<Transaction> transaction = Transaction::begin(conn);
  if (!transaction) return std::move(transaction).take_error();
  if (Status reset = conn.execute_batch(kResetSql); !reset) return std::move(reset).take_error();
  // Counted before the commit, so the number belongs to the same state as the reset; if counting
  // fails, the commit is not reached.
  Result<std::uint64_t> count = conn.query_value<std::uint64_t>("SELECT COUNT(*) FROM items");
  if (!count) return count;
  if (Status committed = transaction->commit(); !committed) return std::move(committed).take_error();
  return count;
}

}  // namespace lorvane::catalog
