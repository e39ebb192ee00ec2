// fetch_items_metadata's work: the generation metadata and pixel size of files or ZIP entries read on
// demand, in parallel, without the catalog, the parse cache, the worker or its I/O scheduler.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_progress.h"
#include "common/json_record.h"

namespace lorvane::analysis {

struct MetadataFetchRequest {
  std::string id;
  std::string path;
  std::optional<std::string> archive_path;
  std::optional<std::string> archive_entry;
};

Status read_into(json::Reader& r, MetadataFetchRequest& out);

// The lower-cased extension of an entry name's last component (after its last "/" or "\"); "" when it has
// none.
std::string entry_extension(std::string_view entry_name);

// One result per request, in request order, on oneTBB's pool: level 3 with the metadata found, 2 in every
// other case (unreadable files and entries included), the probe's size or none.
std::vector<MetadataSyncItem> fetch_items_metadata(const std::vector<MetadataFetchRequest>& requests);

}  // namespace lorvane::analysis
