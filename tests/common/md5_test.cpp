// Tests of the MD5 digests against the RFC 1321 vectors.
#include "common/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lorvane {
namespace {

// The input is a std::string rather than a C string because one vector contains a NUL byte, which
// would otherwise end it early.
struct Vector {
  std::string input;
  const char* hex;
};

// Built once on the first call and only read afterwards, so the threads of the last test can share
// it without a lock. Keep the seven short inputs first: that test picks its entries by index.
const std::vector<Vector>& rfc1321_vectors() {
  static const std::vector<Vector> vectors = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1'000'000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
      {std::string("\0\xFF", 2), "d07d34efac6328007ad67c7e0a985e00"},
  };
  return vectors;
}

TEST(Md5, KnownVectorsInEveryForm) {
  for (const auto& v : rfc1321_vectors()) {
    EXPECT_EQ(md5_hex(v.input), v.hex) << v.hex;

    // Exactly the 32 digits, with no room for a terminator, hence the explicit length when the
    // string is built below.
    char buffer[32];
    md5_hex_into(v.input, buffer);
    EXPECT_EQ(std::string(buffer, 32), v.hex);

    Md5Digest digest = md5_digest(v.input);
    char from_digest[32];
    digest_to_hex(digest, from_digest);
    EXPECT_EQ(std::string(from_digest, 32), v.hex);

    Md5Digest parsed{};
    ASSERT_TRUE(hex_to_digest(v.hex, parsed));
    EXPECT_EQ(parsed, digest);
  }
}

TEST(Md5, HexToDigestRefusesAnythingButThirtyTwoHexDigits) {
  Md5Digest out{};
  EXPECT_TRUE(hex_to_digest("D41D8CD98F00B204E9800998ECF8427E", out));
  EXPECT_EQ(out, md5_digest(""));
  EXPECT_FALSE(hex_to_digest("d41d8cd98f00b204e9800998ecf8427", out));    // 31
  EXPECT_FALSE(hex_to_digest("d41d8cd98f00b204e9800998ecf8427e0", out));  // 33
  // This input and the next have the right length of 32, so only the bad character, first or last,
  // can get them refused.
  EXPECT_FALSE(hex_to_digest("g41d8cd98f00b204e9800998ecf8427e", out));
  EXPECT_FALSE(hex_to_digest("d41d8cd98f00b204e9800998ecf8427 ", out));
}

TEST(Md5, ThreadsDigestAtTheSameTime) {
  // Each thread has its own context; interleaved digests must not disturb each other.
  std::vector<std::thread> threads;
  // One slot per thread, read only after the joins, so plain ints need no atomics.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        // Modulo 7 keeps to entries 0 to 6 and so skips the million-byte input; thread 3 at i = 5
        // takes entry 1.
        const Vector& v = rfc1321_vectors()[static_cast<std::size_t>((t + i) % 7)];
        if (md5_hex(v.input) != v.hex) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int failed : failures) EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace lorvane
