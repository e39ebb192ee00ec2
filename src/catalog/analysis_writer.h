// The analysis writers: pixel sizes of the basic pass (level 1) and parse results of the generation-metadata
// pass and the viewer (level 2, or 3 with the metadata, raw blobs and full-text row), with ParsedItem.
//
// Both take the connection lock for the whole call (a poisoned lock answers kPoisonedLockMessage), write in
// one transaction, and never create items rows: an id that is no longer catalogued is passed over.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/metadata_rows.h"
#include "common/result.h"
#include "records/ai_metadata.h"
#include "records/dimensions.h"

namespace lorvane::catalog {

class Database;

// One parse result; the producer owns it, the writer only reads it.
struct ParsedItem {
  ParsedItem() = default;
  ParsedItem(std::string item_id, MediaDimensions found, std::optional<AiMetadata> parsed)
      : id(std::move(item_id)), dimensions(found), metadata(std::move(parsed)) {}

  std::string id;
  MediaDimensions dimensions;  // width and height count only when found
  std::optional<AiMetadata> metadata;
  // The metadata's JSON texts and compressed workflow, made by the producer where it can make them in
  // parallel; the writer makes the missing ones itself.
  std::optional<MetadataTexts> texts;
};

// Fills `texts` of an item with metadata; the work the writer would otherwise do in its one thread.
void prepare_metadata_texts(ParsedItem& item);

// Sets each item to level 1, replacing width and height only with found values. Lenient: an item whose
// update fails is skipped; only a failure to begin, prepare or commit is returned (nothing then remains).
Status store_dimensions(Database& db, const std::vector<std::pair<std::string, MediaDimensions>>& items);

// Sets each item to level 3 with its metadata, or to level 2 without (its earlier metadata rows then stay),
// replacing width and height only with found values. An item with metadata ends with exactly one
// full-text row, also when the batch names it twice (the later record wins). The JSON texts and the
// workflow compression not prepared by the producer are made before the lock is taken. All or nothing.
Status store_parse_results(Database& db, const std::vector<ParsedItem>& items);

}  // namespace lorvane::catalog
