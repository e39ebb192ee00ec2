// read_text_job: the bytes of a file or an archive entry, bounded, then decoded.
#include "gallery/text_reading.h"

#include <cerrno>

#include "commands/command_context.h"
#include "common/files.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "gallery/item_resolution.h"
#include "gallery/text_decoding.h"

namespace lorvane::gallery {
namespace {

// Goes by the name alone; the content is not looked at here.
bool is_zip_name(const std::string& path) {
  return file_extension(path) == "zip";
}

commands::Reply read_text_reply(commands::CommandContext& context, TextReadRequest request) {
  // The job owns the request and its own copy of the reader, so it refers to no local of this
  // call.
  return context.run_blocking([request = std::move(request),
                               read_entry = ArchiveEntryReader(context.state().read_archive_entry_by_name)] {
    Result<std::string> text = read_text_job(request, read_entry);
    if (!text) return commands::Reply::error(text.error());
    std::string out;
    // The reply body is JSON, so the text goes out as one quoted and escaped string.
    json::append_string(out, *text);
    return commands::Reply::json(std::move(out));
  });
}

commands::Reply read_item_text_command(commands::CommandContext& context) {
  Result<std::string> id = context.args().required<std::string>("id");
  if (!id) return commands::Reply::error(id.error());
  Result<std::string> path = resolve_item_path(context.state(), *id);
  if (!path) return commands::Reply::error(path.error());
  // With both archive fields absent, read_text_job reads the resolved path as a plain file.
  return read_text_reply(context, TextReadRequest{std::move(path).value(), std::nullopt, std::nullopt});
}

commands::Reply read_text_content_command(commands::CommandContext& context) {
  // Required even when an archive entry is asked for, though the path is not used then. All three
  // arguments are checked before any reading starts.
  Result<std::string> path = context.args().required<std::string>("path");
  if (!path) return commands::Reply::error(path.error());
  Result<std::optional<std::string>> archive_path = context.args().optional<std::string>("archivePath");
  if (!archive_path) return commands::Reply::error(archive_path.error());
  Result<std::optional<std::string>> archive_entry = context.args().optional<std::string>("archiveEntry");
  if (!archive_entry) return commands::Reply::error(archive_entry.error());
  return read_text_reply(context, TextReadRequest{std::move(path).value(), std::move(archive_path).value(),
                                                  std::move(archive_entry).value()});
}

}  // namespace

Result<std::string> read_text_job(const TextReadRequest& request, const ArchiveEntryReader& read_entry) {
  // When only one of the two fields is present, the request is read as the plain file at `path`.
  if (request.archive_path && request.archive_entry) {
    if (!is_zip_name(*request.archive_path) || !read_entry) return make_error("Unsupported archive format");
    Result<std::optional<std::string>> bytes =
        read_entry(*request.archive_path, *request.archive_entry, kMaxTextBytes);
    if (!bytes) return std::move(bytes).take_error();
    // Nothing means the entry declared too much; the size test also covers bytes that came out
    // longer than the limit all the same. Exactly kMaxTextBytes still passes.
    if (!*bytes || (*bytes)->size() > kMaxTextBytes) return make_error(std::string(kTextTooLargeMessage));
    return decode_text_bytes(**bytes);
  }
  files::FileRead read = files::read_whole_file(request.path, kMaxTextBytes);
  switch (read.outcome) {
    case files::FileRead::Outcome::kRead:
      return decode_text_bytes(read.bytes);
    case files::FileRead::Outcome::kMissing:
      // A missing file has an outcome of its own, so its error text is made here from ENOENT.
      return make_error(files::os_error_text(ENOENT));
    case files::FileRead::Outcome::kFailed:
      break;
  }
  // A file over the limit gets the same message as an archive entry over it; other failures keep
  // the text they came with.
  if (read.error_number == EFBIG) return make_error(std::string(kTextTooLargeMessage));
  return make_error(std::move(read.error));
}

void register_text_commands(commands::CommandTable& table) {
  table.set_body("read_item_text", read_item_text_command);
  table.set_body("read_text_content", read_text_content_command);
}

}  // namespace lorvane::gallery
