// MD5 through OpenSSL's EVP interface, with the digest fetched once and one context per thread.
#include "common/md5.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace lorvane {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

const EVP_MD* md5_algorithm() {
  // Fetching resolves the provider once; the implicit lookup of EVP_md5() would repeat it on every init.
  static EVP_MD* algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return algorithm;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

EVP_MD_CTX* thread_context() {
  thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  return context.get();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Md5Digest md5_digest(std::string_view bytes) {
  Md5Digest digest{};
  EVP_MD_CTX* context = thread_context();
  const EVP_MD* algorithm = md5_algorithm();
  unsigned int length = 0;
  // MD5 of a memory buffer cannot fail unless the library itself is unusable; ids would then be wrong
  // everywhere, so stop rather than hand out a digest of zeros.
  if (context == nullptr || algorithm == nullptr || EVP_DigestInit_ex2(context, algorithm, nullptr) != 1 ||
      EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context, digest.data(), &length) != 1 || length != digest.size()) {
    std::abort();
  }
  return digest;
}

void digest_to_hex(const Md5Digest& digest, char (&out)[32]) {
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kHexDigits[digest[i] >> 4];
    out[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
  }
}

void md5_hex_into(std::string_view bytes, char (&out)[32]) {
  digest_to_hex(md5_digest(bytes), out);
}

std::string md5_hex(std::string_view bytes) {
  char hex[32];
  md5_hex_into(bytes, hex);
  return std::string(hex, sizeof hex);
}

bool hex_to_digest(std::string_view hex, Md5Digest& out) {
  if (hex.size() != 32) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    int high = hex_value(hex[2 * i]);
    int low = hex_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return true;
}

}  // namespace lorvane
