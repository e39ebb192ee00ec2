// The probe of a file on disk and its conversion, as the scan runs them: the input is written to a file
// whose extension its first bytes suggest (text when none does), so each reader sees inputs of its kind,
// and the pickers that go by content see the rest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "metadata/from_probe.h"
#include "metadata/probe.h"
#include "support/temp_dir.h"

namespace {

std::string_view extension_for(std::string_view bytes) {
  struct Magic {
    std::size_t at;
    std::string_view bytes;
    std::string_view extension;
  };
  static constexpr Magic kMagic[] = {
      {0, "\x89PNG", "png"}, {0, "\xFF\xD8", "jpg"}, {8, "WEBP", "webp"},
      {8, "WAVE", "wav"},    {0, "GIF8", "gif"},     {0, "BM", "bmp"},
      {4, "ftyp", "mp4"},    {4, "moov", "mov"},     {0, "\x1A\x45\xDF\xA3", "mkv"},
      {0, "ID3", "mp3"},     {0, "OggS", "ogg"},     {0, "fLaC", "flac"},
  };
  for (const Magic& magic : kMagic) {
    if (bytes.size() >= magic.at && bytes.substr(magic.at).starts_with(magic.bytes)) return magic.extension;
  }
  return "txt";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const lorvane::test::TempDir folder;
  const std::string_view bytes = lorvane::fuzz::as_text(data, size);
  const std::filesystem::path path = folder.write("input." + std::string(extension_for(bytes)), bytes);
  lorvane::MediaProbe probe = lorvane::probe_media_file(path, lorvane::has_usable_comfyui_metadata);
  lorvane::fuzz::check_record(lorvane::ai_metadata_from_probe(std::move(probe)));
  (void)lorvane::read_media_dimensions(path);
  std::filesystem::remove(path);
  return 0;
}
