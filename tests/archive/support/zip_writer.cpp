// write_zip: local headers, a central directory and its end record; entries stored or deflated.
#include "archive/support/zip_writer.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>
#include <string_view>

namespace lorvane::archive::zip_writer {
namespace {

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The CRC-32 of the bytes followed by `zeros` zero bytes, without making the zeros.
std::uint32_t crc_with_zeros(const std::string& bytes, std::uint64_t zeros) {
  uLong crc = crc_of(bytes);
  if (zeros == 0) return static_cast<std::uint32_t>(crc);
  static const std::string block(1 << 20, '\0');
  const uLong block_crc = crc_of(block);
  for (; zeros >= block.size(); zeros -= block.size())
    crc = ::crc32_combine(crc, block_crc, static_cast<z_off_t>(block.size()));
  if (zeros > 0) crc = ::crc32_combine(crc, crc_of(block.substr(0, zeros)), static_cast<z_off_t>(zeros));
  return static_cast<std::uint32_t>(crc);
}

// Deflates all of `input` into `out` through `z`, ending with `flush`.
void deflate_into(z_stream& z, std::string_view input, int flush, std::string& out) {
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  char buffer[1 << 16];
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    if (::deflate(&z, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (z.avail_out == 0 || z.avail_in > 0);
}

std::string deflate_block(std::string_view input, std::string_view dictionary) {
  z_stream z{};
  if (::deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  if (!dictionary.empty())
    ::deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                           static_cast<uInt>(dictionary.size()));
  std::string out;
  // A sync flush ends on a byte boundary with no final block: pieces made so follow each other.
  deflate_into(z, input, Z_SYNC_FLUSH, out);
  ::deflateEnd(&z);
  return out;
}

// Raw Deflate data of the bytes followed by `zeros` zero bytes. A MiB of zeros deflated against a window
// of zeros decodes the same after any MiB of zeros, so beyond the first two it is deflated once and
// repeated.
std::string deflate_with_zeros(const std::string& bytes, std::uint64_t zeros) {
  constexpr std::uint64_t kBlock = 1 << 20;
  const std::uint64_t repeats = zeros > 2 * kBlock ? zeros / kBlock - 1 : 0;
  const std::uint64_t leading = zeros - repeats * kBlock;
  std::string out = deflate_block(bytes + std::string(static_cast<std::size_t>(leading), '\0'), {});
  if (repeats > 0) {
    const std::string block = deflate_block(std::string(kBlock, '\0'), std::string(1 << 15, '\0'));
    out.reserve(out.size() + block.size() * repeats + 2);
    for (std::uint64_t i = 0; i < repeats; ++i) out += block;
  }
  out += std::string("\x03\x00", 2);  // an empty final block of fixed codes
  return out;
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::string out;
  std::uint64_t written = 0;  // bytes of the file before `out`, holes included
  std::string directory;
  for (const Entry& e : entries) {
    const std::uint64_t total = e.bytes.size() + e.zeros;
    const std::string data = e.deflated ? deflate_with_zeros(e.bytes, e.zeros) : std::string();
    const std::uint64_t hole = e.deflated ? 0 : e.zeros;
    const std::uint64_t stored = e.deflated ? data.size() : total;
    if (written + out.size() + stored > 0xFFFF0000ull || total > 0xFFFF0000ull)
      throw std::runtime_error("no ZIP64 here");
    const auto offset = static_cast<std::uint32_t>(written + out.size());
    const std::uint32_t crc = crc_with_zeros(e.bytes, e.zeros);
    const auto size = static_cast<std::uint32_t>(total);
    const auto compressed = static_cast<std::uint32_t>(stored);
    const std::uint16_t method = e.deflated ? 8 : 0;
    const auto name_length = static_cast<std::uint32_t>(e.name.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0x0800u | e.flags);  // UTF-8 names
    put16(out, method);
    put16(out, e.dos_time);
    put16(out, e.dos_date);
    put32(out, crc);
    put32(out, compressed);
    put32(out, size);
    put16(out, name_length);
    put16(out, 0);
    out += e.name;
    out += e.deflated ? data : e.bytes;
    if (hole > 0) {
      // A hole: the file system reads it as zeros and stores nothing.
      file.write(out.data(), static_cast<std::streamsize>(out.size()));
      written += out.size() + hole;
      out.clear();
      file.seekp(static_cast<std::streamoff>(written));
    }

    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, 0x0800u | e.flags);
    put16(directory, method);
    put16(directory, e.dos_time);
    put16(directory, e.dos_date);
    put32(directory, crc);
    put32(directory, compressed);
    put32(directory, size);
    put16(directory, name_length);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += e.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(written + out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string png_header(std::uint32_t width, std::uint32_t height, std::size_t total_size) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  put32(out, 0x0D000000);  // chunk length 13, big-endian
  out += "IHDR";
  for (std::uint32_t v : {width, height}) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
  }
  out += std::string("\x08\x06\x00\x00\x00", 5);
  put32(out, 0);  // CRC, not checked by header readers
  if (out.size() < total_size) out.resize(total_size, '\0');
  return out;
}

void touch(const std::filesystem::path& path, int seconds) {
  std::filesystem::last_write_time(path,
                                   std::filesystem::last_write_time(path) + std::chrono::seconds(seconds));
}

}  // namespace lorvane::archive::zip_writer
