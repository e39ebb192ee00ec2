// Builders of small media files in memory (PNG, JPEG, WebP, GIF, BMP, MP4, Matroska, ID3, WAV, Ogg, FLAC),
// each byte laid out as the format has it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::fixtures {

// Byte-order writers.
void put_be16(std::string& out, std::uint16_t value);
void put_be32(std::string& out, std::uint32_t value);
void put_be64(std::string& out, std::uint64_t value);
void put_le16(std::string& out, std::uint16_t value);
void put_le24(std::string& out, std::uint32_t value);
void put_le32(std::string& out, std::uint32_t value);
std::string be32(std::uint32_t value);

// PNG: signature, then chunks with length, type, data and CRC-32.
class PngBuilder {
 public:
  PngBuilder();
  PngBuilder& chunk(std::string_view type, std::string_view data);
  // A chunk header whose length field claims `claimed` bytes, followed by `data` and no CRC.
  PngBuilder& raw_chunk_header(std::string_view type, std::uint32_t claimed, std::string_view data = {});
  PngBuilder& ihdr(std::uint32_t width, std::uint32_t height);
  PngBuilder& text(std::string_view keyword, std::string_view text);
  PngBuilder& ztxt(std::string_view keyword, std::string_view text);  // deflated text
  PngBuilder& itxt(std::string_view keyword, std::string_view text, bool compressed = false,
                   std::string_view language = "", std::string_view translated = "");
  PngBuilder& idat(std::size_t size);
  // `total` bytes of pixel data split into IDAT chunks of `chunk` bytes (the last one shorter).
  PngBuilder& idat_chunks(std::size_t total, std::size_t chunk);
  PngBuilder& iend();
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A PNG of the ComfyUI kind: IHDR, a "prompt" and a "workflow" tEXt chunk of about `text_bytes` in all,
// a small IDAT and IEND.
std::string comfyui_png(std::uint32_t width, std::uint32_t height, std::size_t text_bytes);

// JPEG: SOI, segments with big-endian lengths that count themselves.
class JpegBuilder {
 public:
  JpegBuilder();
  JpegBuilder& segment(std::uint8_t marker, std::string_view payload);
  JpegBuilder& exif(std::string_view tiff_data);  // APP1 "Exif\0\0" + data
  JpegBuilder& xmp(std::string_view packet);      // APP1 with the XMP namespace identifier
  JpegBuilder& frame(std::uint8_t marker, std::uint16_t width, std::uint16_t height);
  JpegBuilder& raw(std::string_view bytes);
  JpegBuilder& scan(std::size_t data_bytes);  // SOS segment, entropy-coded bytes, EOI
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A JPEG with an EXIF APP1 of about `exif_bytes`, a frame header and a short scan.
std::string exif_jpeg(std::uint16_t width, std::uint16_t height, std::size_t exif_bytes);

// WebP: RIFF header (size computed on bytes()) and chunks padded to even length.
class WebpBuilder {
 public:
  WebpBuilder& chunk(std::string_view code, std::string_view payload);
  WebpBuilder& vp8x(std::uint32_t width, std::uint32_t height);
  WebpBuilder& vp8l(std::uint32_t width, std::uint32_t height);
  WebpBuilder& vp8(std::uint16_t width, std::uint16_t height);
  std::string bytes() const;
  // The RIFF size field as written, for tests that lie about it.
  std::string bytes_with_riff_size(std::uint32_t riff_size) const;

 private:
  std::string chunks_;
};

std::string gif_header(std::uint16_t width, std::uint16_t height);
std::string bmp_header(std::uint32_t header_size, std::int32_t width, std::int32_t height);

// MP4 boxes.
std::string box(std::string_view type, std::string_view payload);
std::string large_box(std::string_view type, std::string_view payload);             // size 1 + 64-bit size
std::string to_end_box(std::string_view type, std::string_view payload);            // size 0
std::string tkhd(std::uint8_t version, std::uint32_t width, std::uint32_t height);  // integer pixels
std::string trak(std::string_view tkhd_box);
// moov/udta/meta/ilst with one item per text; each item is "©cmt" holding a "data" box.
std::string ilst(const std::vector<std::string>& item_texts);
std::string moov(std::string_view children);

// Matroska: EBML header and a Segment/Tracks/TrackEntry/Video with the two pixel elements.
std::string matroska(std::uint32_t width, std::uint32_t height, std::uint8_t size_byte = 0x82);

// ID3v2: 10-byte header with a syncsafe size, then the frames.
std::string syncsafe(std::uint32_t value);
std::string id3_frame(std::string_view id, std::string_view payload, bool syncsafe_size = true);
std::string txxx(std::string_view description, std::string_view value, std::uint8_t encoding = 3,
                 bool syncsafe_size = true);
std::string id3_tag(std::string_view frames, std::size_t padding = 0);

std::string wav_with(std::string_view text, std::size_t lead_bytes = 0);
std::string ogg_with(std::string_view text);
std::string flac_with(std::string_view text);

// JSON documents of the shapes the readers look for.
std::string api_prompt_json(std::string_view positive = "a cat");
std::string ui_workflow_json();

// Stand in for the ComfyUI parser's verdict in reader tests: a graph with a sampler node gives a seed, so
// it counts as usable; the other accepts nothing.
bool usable_with_sampler(std::string_view json);
bool never_usable(std::string_view json);

}  // namespace lorvane::fixtures
