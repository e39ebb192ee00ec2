// snapshot_zip_entry_metadata, the parse gate and restore_zip_analysis.
#include "archive/snapshots.h"

#include <condition_variable>
#include <mutex>

#include "archive/blob_cache.h"
#include "archive/covers.h"
#include "archive/zip_names.h"
#include "metadata/buffer_probe.h"
#include "metadata/readers/buffer.h"
#include "metadata/readers/extensions.h"
#include "metadata/readers/image_format.h"

namespace lorvane::archive {
namespace {

struct ParseGate {
  std::mutex lock;
  std::condition_variable freed;
  std::size_t running = 0;
  std::size_t waiting = 0;
  std::uint64_t admitted = 0;
};

ParseGate& parse_gate() {
  static ParseGate* gate = new ParseGate;
  return *gate;
}

// Enough of an entry's first bytes to tell every picture signature that sniff_image_format knows.
constexpr std::size_t kSignatureBytes = 16;

// The bytes the probe of that extension reads, no more: a text's first kTextProbeBytes (the rest is not
// even decompressed); a video whole, through the entry cache where the scheme keeps it, so that a request
// for it shares the one production; any other entry whole only when it begins as a PNG, JPEG or WebP,
// the pictures whose probes stop at any other first bytes (the other extensions' probes find nothing at
// all), else its first bytes alone. Whole reads are within the entry memory budget.
Result<std::shared_ptr<const std::string>> read_probed_bytes(const ArchiveEntryRef& target,
                                                             const ZipReader& reader,
                                                             std::string_view extension) {
  const auto held = [](std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); };
  if (const std::optional<std::size_t> prefix = probed_prefix_bytes(extension)) {
    Result<std::string> bytes = read_zip_entry_prefix(reader, target.position, *prefix);
    if (!bytes) return std::move(bytes).take_error();
    return held(std::move(bytes).value());
  }
  const std::string ext = buffer_extension(extension);
  if (!readers::is_mp4_extension(ext) && !readers::is_matroska_extension(ext)) {
    Result<std::string> head = read_zip_entry_prefix(reader, target.position, kSignatureBytes);
    if (!head) return std::move(head).take_error();
    const ImageFormat format = sniff_image_format(*head);
    if (format != ImageFormat::Png && format != ImageFormat::Jpeg && format != ImageFormat::WebP)
      return held(std::move(head).value());
  }
  Result<ServedBlob> whole = serve_archive_entry_bytes(target);
  if (!whole) return std::move(whole).take_error();
  return std::move(whole->bytes);
}

// Whether two records read the same bytes: one local header, with the same sizes, method and checksum.
bool same_data(const ZipRecord& a, const ZipRecord& b) {
  return a.local_header_offset == b.local_header_offset && a.method == b.method && a.flags == b.flags &&
         a.compressed_size == b.compressed_size && a.uncompressed_size == b.uncompressed_size &&
         a.crc32 == b.crc32;
}

// Stores the snapshot under the target's name and under every kept entry that reads the same bytes and
// is probed by the same extension: records made to share one local header are parsed once, not once each.
Status store_for_same_data(ArchiveSession& session, const ArchiveEntryRef& target, std::string_view extension,
                           const EntrySnapshot& snapshot) {
  const auto shared = std::make_shared<const EntrySnapshot>(snapshot);
  return with_index(session, [&](ZipIndex& index) -> Status {
    index.snapshots.insert_or_assign(snapshot_key(target.name), shared);
    const ZipRecord& record = index.reader.record(static_cast<std::size_t>(target.position));
    const auto group = index.shared_local_headers.find(record.local_header_offset);
    if (group == index.shared_local_headers.end()) return {};
    for (const std::uint64_t position : group->second) {
      if (position == target.position) continue;
      const auto info = index.entries.find(position);
      if (info == index.entries.end() ||
          !same_data(record, index.reader.record(static_cast<std::size_t>(position))) ||
          entry_extension(info->second.name).value_or(std::string()) != extension)
        continue;
      index.snapshots.insert_or_assign(snapshot_key(info->second.name), shared);
    }
    return {};
  });
}

Result<EntrySnapshot> parse_entry(ArchiveSession& session, const ArchiveEntryRef& target) {
  ZipJobPermit permit;
  Result<std::variant<EntrySnapshot, ZipReader>> looked = zip_snapshot_lookup(session, target);
  if (!looked) return std::move(looked).take_error();
  if (EntrySnapshot* stored = std::get_if<EntrySnapshot>(&*looked)) return std::move(*stored);
  const std::string extension = entry_extension(target.name).value_or(std::string());
  if (target.size > kMaxEntryBytes && !probed_prefix_bytes(extension)) {
    // Too large to hold and probed whole: analysed once as an entry without metadata or size, not failed
    // on every pass. A text is probed on its first bytes whatever its size.
    if (Status stored = zip_snapshot_store(session, target.name, EntrySnapshot{}); !stored)
      return std::move(stored).take_error();
    return EntrySnapshot{};
  }
  // Decompressed without the session lock, within the entry limit whatever the directory declares, and
  // no further than the probe looks.
  Result<std::shared_ptr<const std::string>> bytes =
      read_probed_bytes(target, std::get<ZipReader>(*looked), extension);
  if (!bytes) return std::move(bytes).take_error();
  if (Status valid = revalidate_archive_source(*session.source); !valid) return std::move(valid).take_error();
  BufferMetadata probed = probe_buffer_by_extension(**bytes, extension);
  bytes->reset();
  EntrySnapshot snapshot{std::move(probed.metadata), probed.dimensions};
  if (Status stored = store_for_same_data(session, target, extension, snapshot); !stored)
    return std::move(stored).take_error();
  return snapshot;
}

}  // namespace

void zip_job_limiter() {
  ParseGate& gate = parse_gate();
  std::unique_lock lock(gate.lock);
  ++gate.waiting;
  gate.freed.wait(lock, [&] { return gate.running < kMaxConcurrentEntryParses; });
  --gate.waiting;
  ++gate.running;
  ++gate.admitted;
}

void zip_job_release() {
  ParseGate& gate = parse_gate();
  {
    std::lock_guard lock(gate.lock);
    --gate.running;
  }
  gate.freed.notify_one();
}

ZipJobCounts zip_job_counts() {
  ParseGate& gate = parse_gate();
  std::lock_guard lock(gate.lock);
  return {gate.running, gate.waiting, gate.admitted};
}

Result<std::variant<EntrySnapshot, ZipReader>> zip_snapshot_lookup(ArchiveSession& session,
                                                                   const ArchiveEntryRef& entry) {
  return with_index(session, [&](ZipIndex& index) -> Result<std::variant<EntrySnapshot, ZipReader>> {
    if (const EntrySnapshot* stored = find_snapshot(index.snapshots, entry.name))
      return std::variant<EntrySnapshot, ZipReader>(*stored);
    return std::variant<EntrySnapshot, ZipReader>(index.reader);
  });
}

Status zip_snapshot_store(ArchiveSession& session, const std::string& entry_name,
                          const EntrySnapshot& snapshot) {
  auto shared = std::make_shared<const EntrySnapshot>(snapshot);
  return with_index(session, [&](ZipIndex& index) -> Status {
    index.snapshots.insert_or_assign(snapshot_key(entry_name), std::move(shared));
    return {};
  });
}

Result<EntrySnapshot> snapshot_zip_entry_metadata(const std::string& archive_path,
                                                  const std::string& entry_name) {
  Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(archive_path);
  if (!session) return std::move(session).take_error();
  Result<std::optional<ArchiveEntryRef>> target = resolve_archive_target(archive_path, entry_name, false, 0);
  if (!target) return std::move(target).take_error();
  if (!*target) return make_error("Entry '" + entry_name + "' not found in zip archive");
  ArchiveSession& s = **session;
  if (Status valid = revalidate_archive_source(*s.source); !valid) return std::move(valid).take_error();
  if (s.source->id != (*target)->source->id) return make_error("ZIP changed before metadata snapshot");

  Result<std::optional<EntrySnapshot>> stored =
      with_index(s, [&](ZipIndex& index) -> Result<std::optional<EntrySnapshot>> {
        const EntrySnapshot* found = find_snapshot(index.snapshots, (*target)->name);
        if (found == nullptr) return std::optional<EntrySnapshot>();
        return std::optional<EntrySnapshot>(*found);
      });
  if (!stored) return std::move(stored).take_error();
  if (*stored) return std::move(**stored);
  return parse_entry(s, **target);
}

Status restore_zip_analysis(const std::string& archive_path, std::uint64_t expected_version,
                            std::vector<std::pair<std::string, EntrySnapshot>> entries, bool replace,
                            std::optional<StoredAnalysis> restored_from) {
  Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(archive_path);
  if (!session) return std::move(session).take_error();
  ArchiveSession& s = **session;
  if (s.source->source_version() != expected_version) return make_error("ZIP changed during restore");
  // The index step re-validates before building and after the work; one more re-validation between the
  // build and the inserts keeps results of another version out of a session found changed meanwhile.
  return with_index(s, [&](ZipIndex& index) -> Status {
    if (Status valid = revalidate_archive_source(*s.source); !valid) return valid;
    std::lock_guard restored_lock(s.restored_lock);
    std::optional<RestoredAnalysis>& restored = s.restored;
    if (replace) {
      index.snapshots.clear();
      restored.reset();
    }
    // Results added to a session other than the one they were counted against (opened anew meanwhile)
    // are not the whole of the analysis: its next restore reads everything.
    if (!replace && restored_from && (!restored || restored->analysis != *restored_from)) restored.reset();
    std::unordered_set<std::string> keys;
    const bool counted = restored_from && (replace || restored);
    if (counted && restored && !entries.empty()) keys = *restored->keys;
    for (auto& [name, snapshot] : entries) {
      std::string key = snapshot_key(name);
      if (counted) keys.insert(key);
      index.snapshots.insert_or_assign(std::move(key),
                                       std::make_shared<const EntrySnapshot>(std::move(snapshot)));
    }
    if (counted && (replace || !entries.empty()))
      restored = RestoredAnalysis{*restored_from,
                                  std::make_shared<const std::unordered_set<std::string>>(std::move(keys))};
    return {};
  });
}

Result<std::shared_ptr<const std::unordered_set<std::string>>> restored_snapshot_keys(
    const std::string& archive_path, std::uint64_t expected_version, const StoredAnalysis& analysis) {
  Result<std::shared_ptr<ArchiveSession>> session = archive_cache_get(archive_path);
  if (!session) return std::move(session).take_error();
  ArchiveSession& s = **session;
  if (s.source->source_version() != expected_version)
    return std::shared_ptr<const std::unordered_set<std::string>>();
  std::lock_guard lock(s.restored_lock);
  if (!s.restored || s.restored->analysis != analysis)
    return std::shared_ptr<const std::unordered_set<std::string>>();
  return s.restored->keys;
}

}  // namespace lorvane::archive
