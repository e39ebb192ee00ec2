// write_zip: local headers, a central directory and its end record, all stored.
#include "archive/support/zip_writer.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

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
  static const std::string block(1 << 20, '\0');
  const uLong block_crc = crc_of(block);
  for (; zeros >= block.size(); zeros -= block.size())
    crc = ::crc32_combine(crc, block_crc, static_cast<z_off_t>(block.size()));
  if (zeros > 0) crc = ::crc32_combine(crc, crc_of(block.substr(0, zeros)), static_cast<z_off_t>(zeros));
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::string out;
  std::uint64_t written = 0;  // bytes of the file before `out`, holes included
  std::string directory;
  for (const Entry& e : entries) {
    const std::uint64_t total = e.bytes.size() + e.zeros;
    if (written + out.size() + total > 0xFFFF0000ull) throw std::runtime_error("no ZIP64 here");
    const auto offset = static_cast<std::uint32_t>(written + out.size());
    const std::uint32_t crc = crc_with_zeros(e.bytes, e.zeros);
    const auto size = static_cast<std::uint32_t>(total);
    const auto name_length = static_cast<std::uint32_t>(e.name.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0x0800u | e.flags);  // UTF-8 names
    put16(out, 0);
    put16(out, e.dos_time);
    put16(out, e.dos_date);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, name_length);
    put16(out, 0);
    out += e.name;
    out += e.bytes;
    if (e.zeros > 0) {
      // A hole: the file system reads it as zeros and stores nothing.
      file.write(out.data(), static_cast<std::streamsize>(out.size()));
      written += out.size() + e.zeros;
      out.clear();
      file.seekp(static_cast<std::streamoff>(written));
    }

    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, 0x0800u | e.flags);
    put16(directory, 0);
    put16(directory, e.dos_time);
    put16(directory, e.dos_date);
    put32(directory, crc);
    put32(directory, size);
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
