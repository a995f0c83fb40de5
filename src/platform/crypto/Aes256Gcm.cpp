/*
 * Encrypts and authenticates messages with AES-256-GCM through OpenSSL's EVP interface. The
 * constructor sets up the key once in two contexts, one per direction; seal and open then load
 * only a nonce, feed the associated data before the text, and finish with the tag. Sealed data is
 * the ciphertext followed by the tag; the nonce stays with the caller. Each call changes its
 * context, so calls to seal on one object must not overlap, nor calls to open.
 */
#include "platform/crypto/Aes256Gcm.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "platform/crypto/OpenSslError.h"

namespace tindrel::platform {
namespace {

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// EVP counts lengths in int; longer inputs are fed in slices.
constexpr std::size_t kMaxSlice = static_cast<std::size_t>(INT_MAX) & ~std::size_t{15};

CipherContext makeContext(bool encrypt, const std::uint8_t* key) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) detail::throwOpenSslError("EVP_CIPHER_CTX_new");
  const int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nullptr)
                         : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nullptr);
  if (ok != 1) detail::throwOpenSslError("AES-256-GCM key setup");
  return ctx;
}

// A null `output` marks the input as associated data. GCM yields as many bytes as it takes, so
// `done` serves both sides. With a 2147483632-byte slice limit, 3000000000 bytes go in as
// 2147483632 and then 852516368; empty input makes no call.
template <typename Update>
void feed(ByteView input, std::uint8_t* output, Update update) {
  std::size_t done = 0;
  while (done < input.size()) {
    const std::size_t slice = std::min(kMaxSlice, input.size() - done);
    int written = 0;
    if (update(output ? output + done : nullptr, &written, input.data() + done,
               static_cast<int>(slice)) != 1) {
      detail::throwOpenSslError("AES-256-GCM update");
    }
    done += slice;
  }
}

}  // namespace

struct Aes256Gcm::State {
  CipherContext encrypt;
  CipherContext decrypt;
};

Aes256Gcm::Aes256Gcm(std::span<const std::uint8_t, kKeySize> key)
    : state_(std::make_unique<State>(State{makeContext(true, key.data()),
                                           makeContext(false, key.data())})) {}

Aes256Gcm::~Aes256Gcm() = default;
// Moving hands over the contexts, so a moved-from object may only be destroyed or assigned to.
Aes256Gcm::Aes256Gcm(Aes256Gcm&&) noexcept = default;
Aes256Gcm& Aes256Gcm::operator=(Aes256Gcm&&) noexcept = default;

// The caller must bring a fresh nonce for each message under one key: a repeat breaks GCM's
// secrecy and authentication.
void Aes256Gcm::seal(std::span<const std::uint8_t, kNonceSize> nonce, ByteView aad,
                     ByteView plaintext, MutableByteView sealed) {
  if (sealed.size() != plaintext.size() + kTagSize) {
    throw std::invalid_argument("AES-256-GCM seal: output must be plaintext + tag long");
  }
  EVP_CIPHER_CTX* ctx = state_->encrypt.get();
  // The null cipher and key keep what makeContext set up; the new nonce starts a new message.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1) {
    detail::throwOpenSslError("AES-256-GCM nonce");
  }
  auto update = [ctx](std::uint8_t* out, int* outLen, const std::uint8_t* in, int inLen) {
    return EVP_EncryptUpdate(ctx, out, outLen, in, inLen);
  };
  feed(aad, nullptr, update);
  feed(plaintext, sealed.data(), update);
  int finalLen = 0;
  // GCM has no padding, so this writes no bytes; it completes the tag, which can only be fetched
  // afterwards.
  if (EVP_EncryptFinal_ex(ctx, sealed.data() + plaintext.size(), &finalLen) != 1) {
    detail::throwOpenSslError("AES-256-GCM final");
  }
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          sealed.data() + plaintext.size()) != 1) {
    detail::throwOpenSslError("AES-256-GCM tag");
  }
}

Bytes Aes256Gcm::seal(std::span<const std::uint8_t, kNonceSize> nonce, ByteView aad,
                      ByteView plaintext) {
  Bytes sealed(plaintext.size() + kTagSize);
  seal(nonce, aad, plaintext, sealed);
  return sealed;
}

bool Aes256Gcm::open(std::span<const std::uint8_t, kNonceSize> nonce, ByteView aad,
                     ByteView sealed, MutableByteView plaintext) {
  // A wrong length gives the same false as a failed tag: 26 sealed bytes need exactly 10 bytes of
  // room.
  if (sealed.size() < kTagSize || plaintext.size() != sealed.size() - kTagSize) return false;
  const std::size_t length = sealed.size() - kTagSize;
  // The tag is copied out first because `plaintext` may overwrite `sealed` in place.
  std::uint8_t tag[kTagSize];
  std::copy_n(sealed.data() + length, kTagSize, tag);

  EVP_CIPHER_CTX* ctx = state_->decrypt.get();
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1) {
    detail::throwOpenSslError("AES-256-GCM nonce");
  }
  auto update = [ctx](std::uint8_t* out, int* outLen, const std::uint8_t* in, int inLen) {
    return EVP_DecryptUpdate(ctx, out, outLen, in, inLen);
  };
  feed(aad, nullptr, update);
  feed(sealed.first(length), plaintext.data(), update);
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    detail::throwOpenSslError("AES-256-GCM tag");
  }
  int finalLen = 0;
  // The tag is compared only here, after the plaintext was written, so on false the caller must
  // discard that output.
  return EVP_DecryptFinal_ex(ctx, plaintext.data() + length, &finalLen) == 1;
}

}  // namespace tindrel::platform
