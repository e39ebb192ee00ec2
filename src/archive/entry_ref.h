// ArchiveEntryRef: one entry of an open archive session, as entry lookups hand it to the readers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/sessions.h"

namespace lorvane::archive {

struct ArchiveEntryRef {
  std::string name;  // decoded, as the index stores it
  std::shared_ptr<ArchiveSession> session;
  std::shared_ptr<ArchiveSource> source;  // the session's, re-validated by every reader
  std::uint64_t position = 0;
  std::uint64_t size = 0;  // declared uncompressed size
  std::uint32_t crc32 = 0;
};

}  // namespace lorvane::archive
