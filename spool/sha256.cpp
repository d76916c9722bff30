// sha256Hex and sha256Of: a descriptor read in blocks, or bytes in memory,
// through OpenSSL's EVP digest.
#include "spool/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "spool/spool_error.h"

namespace talvo::spool {

namespace {

std::string hexOf(const unsigned char* digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // The high four bits come first, so each byte gives exactly two digits: 0x0A becomes "0a", and
    // the 32 bytes of a SHA-256 give 64 characters.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

}  // namespace

std::string sha256Hex(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw SpoolError("cannot start a SHA-256 digest");
  std::array<unsigned char, 65536> buffer;
  for (;;) {
    ssize_t got = read(fd, buffer.data(), buffer.size());
    // A signal that interrupts the read before it took any bytes leaves nothing to hash, so the
    // read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw SpoolError("cannot read the upload: " + errnoText(errno));
    // Zero is the end of the file. The descriptor's position stays there, so hashing a file a
    // second time needs a rewind first.
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  // The buffer has room for the largest digest OpenSSL makes; length then says how much of it was
  // filled.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return hexOf(digest.data(), length);
}

std::string sha256Of(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return hexOf(digest.data(), length);
}

}  // namespace talvo::spool
