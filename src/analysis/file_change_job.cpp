// The file change job and build_item_with_metadata.
#include "analysis/file_change_job.h"

#include "analysis/recovery_messages.h"
#include "archive/covers.h"
#include "common/path_keys.h"
#include "common/time.h"
#include "folders/file_stamp.h"
#include "folders/folder_sets.h"
#include "folders/stability_retry_room.h"
#include "folders/temp_folders.h"
#include "metadata/from_probe.h"
#include "metadata/probe.h"
#include "platform/file_stat.h"

namespace lorvane::analysis {
namespace {

using folders::FileStamp;

// A record good enough to send: the file did not change while it was read, and a picture or video has its
// size, unless this is the last attempt (a file whose size cannot be read would otherwise never arrive).
bool accepted(const std::optional<MediaItem>& record, bool stable, std::uint8_t attempt) {
  if (!record || !stable) return false;
  if (attempt >= kMaxFileAttempts) return true;
  const bool needs_size = record->media_type == MediaType::Image || record->media_type == MediaType::Video;
  return !needs_size || (record->width && record->height);
}

folders::RetryMessage retry_of(const FileChanged& job, RetryState state, std::uint8_t attempt) {
  return folders::RetryMessage{std::move(state), job.path, job.in_persistent, job.in_temporary, attempt};
}

// A stability retry holds a place of the job's room from its sending until the recovery thread lets it go.
Status send_stability_retry(const FileChanged& job, folders::RetryMessage retry) {
  if (job.retry_room) job.retry_room->take(kStabilityRetryPatience);
  Status sent = send_to_recovery(job.recovery, std::move(retry));
  if (!sent && job.retry_room) job.retry_room->give_back();
  return sent;
}

// The hand-over, under the folder operation lock so that a removal, a preview's close or a promotion
// cannot come between the last membership test and the message.
Status send_changed(const FileChanged& job, MediaItem record, const std::optional<TempSession>& session,
                    const std::optional<FileStamp>& stamp) {
  Result<PoisonableMutex::Guard> operation = folders::folder_operation_lock().lock_live();
  if (!operation) return std::move(operation).take_error();
  folders::TempFolderRegistry& registry = folders::temp_folder_registry();
  if (session && registry.find_temp_folder(job.path) != session) return {};
  const folders::Membership now = folders::watched_membership(*job.folder_sets, job.path);
  const bool persistent = now.in_persistent && job.in_persistent;
  const bool temporary = now.in_temporary && job.in_temporary;
  if (!persistent && !temporary) return {};
  if (temporary && stamp) registry.record_temp_item_stamp(job.path, *stamp);
  return send_to_recovery(job.recovery, folders::ChangedMessage{std::move(record), session, persistent});
}

}  // namespace

std::optional<MediaItem> build_item_with_metadata(const std::string& path) {
  const MediaType type = media_type_from_extension(path);
  if (type == MediaType::Other) return std::nullopt;
  if (first_unusable_part(path)) return std::nullopt;
  std::optional<platform::FileStat> stat = platform::stat_path(path);
  if (!stat || stat->size == 0) return std::nullopt;
  MediaItem item;
  item.path = path;
  const std::string_view name = file_name(item.path);
  const std::string_view directory = parent_path(item.path);
  if (name.empty() || directory.empty()) return std::nullopt;
  item.file_name = std::string(name);
  item.directory = std::string(directory);
  item.extension = std::string(extension_text(item.path).value_or(""));
  item.id = item_id_for_path(item.path);
  item.media_type = type;
  item.file_size = stat->size;
  item.created_at = stat->created_at >= 0 ? stat->created_at : unix_seconds_now();
  item.modified_at = stat->modified_at >= 0 ? stat->modified_at : item.created_at;

  MediaProbe probe = probe_media_file(path, has_usable_comfyui_metadata);
  if (probe.dimensions.is_found()) {
    item.width = probe.dimensions.width;
    item.height = probe.dimensions.height;
  }
  if (!probe.chunks.empty() || probe.exif || probe.xmp)
    item.metadata = ai_metadata_from_probe(std::move(probe));
  item.has_metadata = item.metadata ? kMetadataStored : kParsedWithoutMetadata;
  if (type == MediaType::Archive) archive::set_archive_record_fields(item, path);
  return item;
}

Status run_file_changed(const FileChanged& job) {
  const folders::Membership seen = folders::watched_membership(*job.folder_sets, job.path);
  if (!(seen.in_persistent && job.in_persistent) && !(seen.in_temporary && job.in_temporary)) return {};
  // The event thread, which tells such a path, submits none; whoever else does gets no retries for it.
  if (first_unusable_part(job.path)) return {};
  // Links are not followed into the catalog, as in every folder walk; a file replaced by one leaves it.
  const folders::PathKind kind = folders::path_kind(job.path);
  if (kind == folders::PathKind::kLink) {
    return send_to_recovery(job.recovery,
                            folders::RemovedMessage{job.path, seen.in_persistent && job.in_persistent});
  }
  if (kind != folders::PathKind::kFile) return {};
  if (!folders::has_accepted_extension(job.path)) return {};

  const std::optional<FileStamp> stamp = folders::read_file_stamp(job.path);
  folders::TempFolderRegistry& registry = folders::temp_folder_registry();
  const std::optional<TempSession> session = registry.find_temp_folder(job.path);
  const std::optional<RetryState>& retry = job.retry_state;
  // A preview closed, or closed and opened again, since the change was seen.
  if (retry && retry->temp_session && session != retry->temp_session) return {};
  if (job.label == kDirectoryDiscoveryLabel && job.in_temporary &&
      registry.temp_item_unchanged(job.path, stamp)) {
    return {};
  }

  // Two looks at least one retry apart must agree on a non-empty size and the last-write time.
  const std::uint8_t checks = retry ? retry->stability_checks : 0;
  const bool settled = retry && stamp && stamp->size != 0 && retry->stamp == stamp;
  std::optional<MediaItem> record;
  if (settled) {
    record = build_item_with_metadata(job.path);
  } else if (checks < kMaxStabilityChecks) {
    RetryState next{stamp, job.label, session, static_cast<std::uint8_t>(checks + 1)};
    return send_stability_retry(job, retry_of(job, std::move(next), job.attempt));
  }
  const bool stable = record && folders::read_file_stamp(job.path) == stamp;

  if (!accepted(record, stable, job.attempt)) {
    if (job.attempt >= kMaxFileAttempts) return make_error(std::string(kRetryLimitPrefix) + job.path);
    RetryState fresh{std::nullopt, job.label, session, 0};
    return send_to_recovery(job.recovery,
                            retry_of(job, std::move(fresh), static_cast<std::uint8_t>(job.attempt + 1)));
  }
  return send_changed(job, std::move(*record), session, stamp);
}

}  // namespace lorvane::analysis
