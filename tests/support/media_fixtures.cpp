// Builders of small media files in memory.
#include "support/media_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace lorvane::fixtures {
namespace {

// Produces a zlib stream, the form that compressed PNG text needs. The buffer starts at zlib's
// worst-case bound and is cut to the length that compress reports back.
std::string deflate(std::string_view text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
               static_cast<uLong>(text.size())) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.resize(size);
  return out;
}

// Bytes that look like compressed data but never contain 0xFF (so JPEG scans hold no markers).
std::string filler(std::size_t size, std::uint8_t seed = 17) {
  // The output depends only on size and seed, so fixtures are the same in each run. The remainder
  // by 255 yields 0 to 254, which is what keeps 0xFF out.
  std::string out(size, '\0');
  std::uint32_t x = seed;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 16) % 255);
  }
  return out;
}

}  // namespace

// The casts keep the low byte only, so the wider writers below can pass halves of a number without
// masking them.
void put_be16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}
void put_be32(std::string& out, std::uint32_t v) {
  put_be16(out, static_cast<std::uint16_t>(v >> 16));
  put_be16(out, static_cast<std::uint16_t>(v));
}
void put_be64(std::string& out, std::uint64_t v) {
  put_be32(out, static_cast<std::uint32_t>(v >> 32));
  put_be32(out, static_cast<std::uint32_t>(v));
}
void put_le16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v);
  out += static_cast<char>(v >> 8);
}
// Writes the low 24 bits; a higher byte in v is dropped.
void put_le24(std::string& out, std::uint32_t v) {
  put_le16(out, static_cast<std::uint16_t>(v));
  out += static_cast<char>(v >> 16);
}
void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, static_cast<std::uint16_t>(v));
  put_le16(out, static_cast<std::uint16_t>(v >> 16));
}
std::string be32(std::uint32_t v) {
  std::string out;
  put_be32(out, v);
  return out;
}

// ---- PNG ----

PngBuilder::PngBuilder() : bytes_("\x89PNG\r\n\x1a\n", 8) {}

// Appends a complete chunk: length, type, data and CRC. The length counts the data alone, while
// the CRC runs over type and data, so the two are joined first.
PngBuilder& PngBuilder::chunk(std::string_view type, std::string_view data) {
  put_be32(bytes_, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body += data;
  bytes_ += body;
  put_be32(bytes_, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                    static_cast<uInt>(body.size()))));
  return *this;
}

// Writes the claimed length without comparing it with the data, and adds no CRC. This lets a test
// declare more bytes than the file holds.
PngBuilder& PngBuilder::raw_chunk_header(std::string_view type, std::uint32_t claimed,
                                         std::string_view data) {
  put_be32(bytes_, claimed);
  bytes_ += type;
  bytes_ += data;
  return *this;
}

PngBuilder& PngBuilder::ihdr(std::uint32_t width, std::uint32_t height) {
  std::string data;
  put_be32(data, width);
  put_be32(data, height);
  data += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  return chunk("IHDR", data);
}

PngBuilder& PngBuilder::text(std::string_view keyword, std::string_view text) {
  std::string data(keyword);
  data += '\0';
  data += text;
  return chunk("tEXt", data);
}

PngBuilder& PngBuilder::ztxt(std::string_view keyword, std::string_view text) {
  std::string data(keyword);
  // The first zero ends the keyword, the second is compression method 0 (deflate).
  data += std::string("\0\0", 2);
  data += deflate(text);
  return chunk("zTXt", data);
}

PngBuilder& PngBuilder::itxt(std::string_view keyword, std::string_view text, bool compressed,
                             std::string_view language, std::string_view translated) {
  std::string data(keyword);
  data += '\0';
  // Compression flag, then the method byte, which is present even when the text is stored plain.
  // The language tag and translated keyword each end in a zero, also when empty.
  data += compressed ? '\1' : '\0';
  data += '\0';
  data += language;
  data += '\0';
  data += translated;
  data += '\0';
  data += compressed ? deflate(text) : std::string(text);
  return chunk("iTXt", data);
}

PngBuilder& PngBuilder::idat(std::size_t size) {
  // The filler is not a zlib stream, so such a file serves chunk parsing and not the decoding of
  // pixels.
  return chunk("IDAT", filler(size));
}

// Splits `total` bytes over several IDAT chunks: 20000 with a chunk size of 8192 gives 8192, 8192
// and 3616. A total of 0 writes none. chunk_size must not be 0, since it is a divisor and the
// loop's step.
PngBuilder& PngBuilder::idat_chunks(std::size_t total, std::size_t chunk_size) {
  // A chunk adds 12 bytes of length, type and CRC. Reserving for one chunk more than the whole
  // ones covers the shorter last chunk and avoids copying megabytes as the string grows.
  bytes_.reserve(bytes_.size() + total + (total / chunk_size + 1) * 12);
  // One block of filler serves all the chunks, so their contents repeat.
  const std::string data = filler(chunk_size);
  for (std::size_t done = 0; done < total; done += chunk_size) {
    chunk("IDAT", std::string_view(data).substr(0, std::min(chunk_size, total - done)));
  }
  return *this;
}

PngBuilder& PngBuilder::iend() {
  return chunk("IEND", "");
}

// Builds a three-node graph in which links are pairs of node id and output slot. `positive` goes
// into a JSON string as it is, so quotes, backslashes and control characters must already be
// escaped.
std::string api_prompt_json(std::string_view positive) {
  std::string json =
      R"({"3":{"inputs":{"seed":156680208700286,"steps":20,"cfg":8.0,"sampler_name":"euler",)"
      R"("model":["4",0],"positive":["6",0]},"class_type":"KSampler"},)"
      R"("4":{"inputs":{"ckpt_name":"v1-5-pruned-emaonly.safetensors"},"class_type":"CheckpointLoaderSimple"},)"
      R"("6":{"inputs":{"text":")";
  json += positive;
  json += R"(","clip":["4",1]},"class_type":"CLIPTextEncode"}})";
  return json;
}

// comfyui_png inserts a member before the last character, so this text must keep ending in the
// outer closing brace.
std::string ui_workflow_json() {
  return R"({"last_node_id":9,"last_link_id":9,"nodes":[{"id":3,"type":"KSampler","inputs":[],)"
         R"("widgets_values":[42,"fixed",20,8,"euler","normal",1]}],"links":[],"version":0.4})";
}

std::string comfyui_png(std::uint32_t width, std::uint32_t height, std::size_t text_bytes) {
  // Half of text_bytes goes into each of the two text chunks, so their sum is about text_bytes
  // plus the fixed JSON. Every seventh character is a space, starting with the first, to give
  // words of six letters.
  std::string padding(text_bytes / 2, 'x');
  for (std::size_t i = 0; i < padding.size(); i += 7) padding[i] = ' ';
  std::string workflow = ui_workflow_json();
  // Inserting at size - 1 puts the new member before the outer closing brace, which keeps the
  // workflow valid JSON.
  workflow.insert(workflow.size() - 1, R"(,"extra":{"note":")" + padding + "\"}");
  return PngBuilder()
      .ihdr(width, height)
      .text("prompt", api_prompt_json(padding))
      .text("workflow", workflow)
      .idat(2048)
      .iend()
      .bytes();
}

// ---- JPEG ----

JpegBuilder::JpegBuilder() : bytes_("\xFF\xD8", 2) {}

// The length includes its own two bytes, so a payload can have at most 65533 bytes; a longer one
// would wrap the 16-bit field.
JpegBuilder& JpegBuilder::segment(std::uint8_t marker, std::string_view payload) {
  bytes_ += '\xFF';
  bytes_ += static_cast<char>(marker);
  put_be16(bytes_, static_cast<std::uint16_t>(payload.size() + 2));
  bytes_ += payload;
  return *this;
}

JpegBuilder& JpegBuilder::exif(std::string_view tiff_data) {
  // The literal holds the Exif identifier and the start of a big-endian TIFF header, where '*' is
  // 42. tiff_data therefore begins with the 4-byte offset of the first IFD, and its first byte is
  // at TIFF offset 4.
  std::string payload("Exif\0\0MM\0*", 10);
  payload += tiff_data;
  return segment(0xE1, payload);
}

JpegBuilder& JpegBuilder::xmp(std::string_view packet) {
  // The length 29 takes in the zero that ends the XMP identifier; the packet must start right
  // after it.
  std::string payload("http://ns.adobe.com/xap/1.0/\0", 29);
  payload += packet;
  return segment(0xE1, payload);
}

JpegBuilder& JpegBuilder::frame(std::uint8_t marker, std::uint16_t width, std::uint16_t height) {
  std::string payload = "\x08";
  // JPEG frames store the height before the width, the reverse of this method's parameters.
  put_be16(payload, height);
  put_be16(payload, width);
  // Three components, each with an id, sampling factors and a quantisation table: the first is
  // sampled 2x2, the others 1x1, which is 4:2:0.
  payload += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return segment(marker, payload);
}

JpegBuilder& JpegBuilder::raw(std::string_view bytes) {
  bytes_ += bytes;
  return *this;
}

JpegBuilder& JpegBuilder::scan(std::size_t data_bytes) {
  segment(0xDA, std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10));
  // The filler has no 0xFF, so the next marker found is the EOI written below. This makes scan the
  // closing step: later segments would land behind the end of the image.
  bytes_ += filler(data_bytes, 3);
  bytes_ += "\xFF\xD9";
  return *this;
}

// Puts the segments in the usual order, with the EXIF data ahead of the frame, so a reader looking
// for the dimensions has to step over exif_bytes first. The EXIF and quantisation contents are
// filler.
std::string exif_jpeg(std::uint16_t width, std::uint16_t height, std::size_t exif_bytes) {
  return JpegBuilder()
      .segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14))
      .exif(filler(exif_bytes, 5))
      .segment(0xDB, filler(65, 7))
      .frame(0xC0, width, height)
      .scan(1024)
      .bytes();
}

// ---- WebP ----

WebpBuilder& WebpBuilder::chunk(std::string_view code, std::string_view payload) {
  chunks_ += code;
  put_le32(chunks_, static_cast<std::uint32_t>(payload.size()));
  chunks_ += payload;
  // RIFF chunks start on even offsets. The pad byte is not counted in the chunk's size field.
  if (payload.size() % 2 == 1) chunks_ += '\0';
  return *this;
}

WebpBuilder& WebpBuilder::vp8x(std::uint32_t width, std::uint32_t height) {
  std::string payload("\x08\0\0\0", 4);  // flags: EXIF present
  // The canvas size is stored less one in 24 bits, so both dimensions must be at least 1. The flag
  // above only announces EXIF; the caller adds that chunk.
  put_le24(payload, width - 1);
  put_le24(payload, height - 1);
  return chunk("VP8X", payload);
}

WebpBuilder& WebpBuilder::vp8l(std::uint32_t width, std::uint32_t height) {
  std::string payload = "\x2F";
  // Packs width - 1 into the low 14 bits and height - 1 into the next 14; the shift binds before
  // the OR. 512x768 gives 511 | 767 << 14 = 0xBFC1FF. A width above 16384 would run into the
  // height.
  put_le32(payload, (width - 1) | (height - 1) << 14);
  payload += filler(16);
  return chunk("VP8L", payload);
}

WebpBuilder& WebpBuilder::vp8(std::uint16_t width, std::uint16_t height) {
  // A 3-byte frame tag, whose clear low bit marks a key frame, then the start code 9D 01 2A. In
  // the two fields that follow, the size has the low 14 bits and the top two are scaling.
  std::string payload("\x30\x01\x00\x9D\x01\x2A", 6);
  put_le16(payload, width);
  put_le16(payload, height);
  payload += filler(20);
  return chunk("VP8 ", payload);
}

std::string WebpBuilder::bytes() const {
  // The RIFF size leaves out the tag and the size field itself but counts the four bytes of
  // "WEBP".
  return bytes_with_riff_size(static_cast<std::uint32_t>(chunks_.size() + 4));
}

// Writes riff_size unchecked, so a test can declare a size that disagrees with the chunks.
std::string WebpBuilder::bytes_with_riff_size(std::uint32_t riff_size) const {
  std::string out = "RIFF";
  put_le32(out, riff_size);
  out += "WEBP";
  out += chunks_;
  return out;
}

// ---- GIF, BMP ----

std::string gif_header(std::uint16_t width, std::uint16_t height) {
  std::string out = "GIF89a";
  put_le16(out, width);
  put_le16(out, height);
  out += std::string("\x00\x00\x00", 3);
  // The image descriptor is always 1x1, whatever the logical screen size above, followed by a few
  // bytes of LZW data and the trailer.
  out += std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;", 16);
  return out;
}

std::string bmp_header(std::uint32_t header_size, std::int32_t width, std::int32_t height) {
  std::string dib;
  put_le32(dib, header_size);
  // A 12-byte header is the old core format with 16-bit dimensions. The others use 32 bits, where
  // the cast keeps a negative height's bit pattern.
  if (header_size == 12) {
    put_le16(dib, static_cast<std::uint16_t>(width));
    put_le16(dib, static_cast<std::uint16_t>(height));
  } else {
    put_le32(dib, static_cast<std::uint32_t>(width));
    put_le32(dib, static_cast<std::uint32_t>(height));
  }
  put_le16(dib, 1);
  put_le16(dib, 24);
  // Twelve or sixteen bytes are written so far; the rest of a longer header is zero. A 40-byte
  // header thus puts the pixels at 54 and the file size at 58.
  if (dib.size() < header_size) dib.resize(header_size, '\0');
  std::string out = "BM";
  put_le32(out, static_cast<std::uint32_t>(14 + dib.size() + 4));
  put_le32(out, 0);
  put_le32(out, static_cast<std::uint32_t>(14 + dib.size()));
  return out + dib + std::string(4, '\0');
}

// ---- MP4 ----

std::string box(std::string_view type, std::string_view payload) {
  std::string out;
  // The size counts the 8 header bytes as well, so an empty box has size 8.
  put_be32(out, static_cast<std::uint32_t>(payload.size() + 8));
  out += type;
  out += payload;
  return out;
}

std::string large_box(std::string_view type, std::string_view payload) {
  std::string out;
  // Size 1 says that a 64-bit size follows the type, which makes the header 16 bytes.
  put_be32(out, 1);
  out += type;
  put_be64(out, payload.size() + 16);
  out += payload;
  return out;
}

std::string to_end_box(std::string_view type, std::string_view payload) {
  std::string out;
  // Size 0 means that the box reaches to the end of the file, so it has to be the last one.
  put_be32(out, 0);
  out += type;
  out += payload;
  return out;
}

std::string tkhd(std::uint8_t version, std::uint32_t width, std::uint32_t height) {
  std::string body;
  body += static_cast<char>(version);
  body += std::string("\0\0\x03", 3);
  // Version 1 widens the two times and the duration to 64 bits: 8+8+4+4+8 = 32 bytes, against five
  // 4-byte fields in version 0.
  std::size_t times = version == 1 ? 32 : 20;  // creation, modification, track id, reserved, duration
  body += std::string(times, '\0');
  body += std::string(16, '\0');  // reserved, layer, alternate group, volume, reserved
  std::string matrix;
  // The identity matrix: 1.0 is 0x00010000 in 16.16 fixed point, but 0x40000000 in the last entry,
  // which is 2.30.
  for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) put_be32(matrix, v);
  body += matrix;
  // Dimensions are 16.16 fixed point: 1920 becomes 0x07800000. Values above 65535 lose their high
  // bits.
  put_be32(body, width << 16);
  put_be32(body, height << 16);
  return box("tkhd", body);
}

std::string trak(std::string_view tkhd_box) {
  std::string children(tkhd_box);
  children += box("mdia", box("mdhd", std::string(24, '\0')));
  return box("trak", children);
}

std::string ilst(const std::vector<std::string>& item_texts) {
  std::string items;
  for (const std::string& text : item_texts) {
    // Type indicator 1 marks the value as UTF-8; the four zeros after it are the locale.
    std::string data = std::string("\0\0\0\x01\0\0\0\0", 8) + text;
    items +=
        box("\xA9"
            "cmt",
            box("data", data));
  }
  // The meta box begins with version and flags, which must come before its children.
  std::string meta_body("\0\0\0\0", 4);
  meta_body += box("hdlr", std::string("\0\0\0\0\0\0\0\0mdirappl\0\0\0\0\0\0\0\0\0", 25));
  meta_body += box("ilst", items);
  return box("udta", box("meta", meta_body));
}

std::string moov(std::string_view children) {
  // 100 zero bytes are the length of a version 0 mvhd body; its values are not filled in.
  std::string body = box("mvhd", std::string(100, '\0'));
  body += children;
  return box("moov", body);
}

// ---- Matroska ----

std::string matroska(std::uint32_t width, std::uint32_t height, std::uint8_t size_byte) {
  auto element = [](std::string id, std::string_view payload) {
    // The top bit marks a one-byte size, leaving 7 bits. The value 127 is reserved for unknown
    // sizes, so a payload may have at most 126 bytes.
    id += static_cast<char>(0x80 | payload.size());  // one-byte sizes suffice here
    id += payload;
    return id;
  };
  auto value = [&](std::uint32_t v) {
    // The low 7 bits of size_byte tell how many big-endian bytes to write: 0x82 gives two, so 640
    // becomes 02 80.
    std::size_t n = size_byte & 0x7F;
    std::string out;
    for (std::size_t i = n; i-- > 0;) out += static_cast<char>(v >> (8 * i));
    return out;
  };
  std::string ebml = element("\x1A\x45\xDF\xA3", element("\x42\x82", "webm"));
  std::string video = "\xB0";
  video += static_cast<char>(size_byte);
  video += value(width);
  video += "\xBA";
  video += static_cast<char>(size_byte);
  video += value(height);
  std::string entry = element("\xD7", "\x01") + element("\x86", "V_VP9") + element("\xE0", video);
  std::string tracks = element("\x16\x54\xAE\x6B", element("\xAE", entry));
  // The Segment's 8-byte size has all its value bits set, which means unknown length; a reader
  // must go on into the children without an end to count on.
  std::string segment = std::string("\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12);
  return ebml + segment + tracks + std::string(64, '\0');
}

// ---- ID3 ----

std::string syncsafe(std::uint32_t v) {
  std::string out;
  // Seven bits a byte keep the top bit clear: 300 becomes 00 00 02 2C. Only 28 bits are kept.
  for (int shift : {21, 14, 7, 0}) out += static_cast<char>((v >> shift) & 0x7F);
  return out;
}

std::string id3_frame(std::string_view id, std::string_view payload, bool syncsafe_size) {
  std::string out(id);
  // Writes the size in syncsafe form, as ID3v2.4 does, or as a plain 32-bit number, as v2.3 does.
  // The two are the same bytes below 128, so only a longer payload tells them apart.
  out += syncsafe_size ? syncsafe(static_cast<std::uint32_t>(payload.size()))
                       : be32(static_cast<std::uint32_t>(payload.size()));
  out += std::string("\0\0", 2);
  out += payload;
  return out;
}

std::string txxx(std::string_view description, std::string_view value, std::uint8_t encoding,
                 bool syncsafe_size) {
  // The encoding changes only this first byte; description and value are copied as given, with a
  // single zero between them.
  std::string payload(1, static_cast<char>(encoding));
  payload += description;
  payload += '\0';
  payload += value;
  return id3_frame("TXXX", payload, syncsafe_size);
}

std::string id3_tag(std::string_view frames, std::size_t padding) {
  std::string out("ID3\x04\x00\x00", 6);
  // The tag size counts frames and padding but not the 10-byte header. The header names version
  // 2.4 whichever form the frame sizes have.
  out += syncsafe(static_cast<std::uint32_t>(frames.size() + padding));
  out += frames;
  out += std::string(padding, '\0');
  out += filler(512);  // the first audio frames
  return out;
}

// ---- WAV, Ogg, FLAC ----

std::string wav_with(std::string_view text, std::size_t lead_bytes) {
  std::string body = "WAVE";
  std::string fmt;
  put_le16(fmt, 1);
  put_le16(fmt, 2);
  put_le32(fmt, 44100);
  put_le32(fmt, 44100 * 4);
  put_le16(fmt, 4);
  put_le16(fmt, 16);
  body += "fmt ";
  put_le32(body, static_cast<std::uint32_t>(fmt.size()));
  body += fmt;
  // A data chunk placed before the LIST chunk makes a reader skip lead_bytes to reach the text.
  if (lead_bytes > 0) {
    body += "data";
    put_le32(body, static_cast<std::uint32_t>(lead_bytes));
    body += std::string(lead_bytes, '\0');
  }
  std::string info = "INFOICMT";
  // The ICMT size is the text's own length without the pad byte. The LIST size is taken after
  // padding and so includes it.
  put_le32(info, static_cast<std::uint32_t>(text.size()));
  info += text;
  if (info.size() % 2 == 1) info += '\0';
  body += "LIST";
  put_le32(body, static_cast<std::uint32_t>(info.size()));
  body += info;
  std::string out = "RIFF";
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

std::string ogg_with(std::string_view text) {
  std::string out("OggS\0\x02", 6);
  out += std::string(20, '\0');
  // One segment of 0x1E = 30 bytes: the 7-byte Vorbis identifier here and the 23 zeros after it.
  out += "\x01\x1E\x01vorbis";
  out += std::string(23, '\0');
  out += std::string("OggS\0\0", 6) + std::string(20, '\0') + "\x01\xFF\x03vorbis";
  // The entry follows the comment header's identifier directly, with no vendor string or length
  // fields, so it is there for a search by key.
  out += "prompt=";
  out += text;
  return out;
}

std::string flac_with(std::string_view text) {
  std::string out = "fLaC";
  // STREAMINFO is block type 0 with a length of 0x22 = 34 bytes, filled below with a constant.
  out += std::string("\x00\x00\x00\x22", 4);
  out += std::string(34, '\x10');
  std::string comment = "workflow=";
  comment += text;
  // 0x80 marks the last metadata block and 4 is the Vorbis comment type; a 24-bit big-endian
  // length follows.
  out += '\x84';
  out += static_cast<char>(comment.size() >> 16);
  out += static_cast<char>(comment.size() >> 8);
  out += static_cast<char>(comment.size());
  out += comment;
  return out + filler(256);
}

bool usable_with_sampler(std::string_view json) {
  // A plain substring search: the name counts wherever it stands in the text, and the JSON need
  // not be valid.
  return json.find("KSampler") != std::string_view::npos;
}

bool never_usable(std::string_view) {
  return false;
}

}  // namespace lorvane::fixtures
