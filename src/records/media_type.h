// MediaType: the six kinds of catalogued files, with their lower-case words.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvane {

// The index order is part of the gallery's binary grid records; never reorder.
enum class MediaType : std::uint8_t { Image = 0, Video = 1, Audio = 2, Text = 3, Archive = 4, Other = 5 };

// The JSON and column word: "image", "video", "audio", "text", "archive" or "other".
constexpr std::string_view media_type_name(MediaType type) {
  switch (type) {
    case MediaType::Image:
      return "image";
    case MediaType::Video:
      return "video";
    case MediaType::Audio:
      return "audio";
    case MediaType::Text:
      return "text";
    case MediaType::Archive:
      return "archive";
    case MediaType::Other:
      return "other";
  }
  return "other";
}

// Exactly one of the six lower-case words, as the page sends them; any other text (also in capitals) is
// no media type.
constexpr std::optional<MediaType> media_type_from_word(std::string_view word) {
  for (MediaType type : {MediaType::Image, MediaType::Video, MediaType::Audio, MediaType::Text,
                         MediaType::Archive, MediaType::Other}) {
    if (media_type_name(type) == word) return type;
  }
  return std::nullopt;
}

}  // namespace lorvane
