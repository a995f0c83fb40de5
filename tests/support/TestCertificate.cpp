/*
 * Builds a P-256 key and an X.509 certificate in memory with OpenSSL, signs the certificate with
 * that same key and writes both as PEM. Each step goes through `require`, which turns a failure
 * into an exception naming the step, while the smart pointers free whatever exists by then.
 */
#include "support/TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace tindrel::testing {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
// unique_ptr skips its deleter for null, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making the test certificate failed: ") + what);
}

}  // namespace

void makeTestCertificate(const std::filesystem::path& folder) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key");
  std::unique_ptr<X509, CertificateDeleter> certificate(X509_new());
  require(certificate != nullptr, "certificate");
  X509* c = certificate.get();
  // Versions count from zero, so 2 means v3, which the extensions below need.
  require(X509_set_version(c, 2) == 1, "version");
  require(ASN1_INTEGER_set(X509_get_serialNumber(c), 1) == 1, "serial");
  // Starting a minute back tolerates a slightly later clock here than at the client; the end lies
  // 86400 seconds ahead.
  require(X509_gmtime_adj(X509_getm_notBefore(c), -60) != nullptr, "not before");
  require(X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600) != nullptr, "not after");
  // This points into the certificate, so the entry added next changes the subject in place; it
  // must be there before the name is copied as issuer.
  X509_NAME* name = X509_get_subject_name(c);
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                     0) == 1,
          "name");
  require(X509_set_issuer_name(c, name) == 1, "issuer");
  require(X509_set_pubkey(c, key.get()) == 1, "public key");
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are both `c`, as the certificate signs itself.
    X509V3_set_ctx(&context, c, c, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    const int added = X509_add_ext(c, extension, -1);
    // X509_add_ext stores a copy, so ours is freed at once, before the check that may throw.
    X509_EXTENSION_free(extension);
    require(added == 1, "add extension");
  }
  // Signing comes last because the signature covers every field set above.
  require(X509_sign(c, key.get(), EVP_sha256()) > 0, "sign");

  std::unique_ptr<std::FILE, FileCloser> certFile(std::fopen((folder / "cert.pem").c_str(), "w"));
  require(certFile && PEM_write_X509(certFile.get(), c) == 1, "write cert");
  std::unique_ptr<std::FILE, FileCloser> keyFile(std::fopen((folder / "key.pem").c_str(), "w"));
  // No cipher or passphrase is given, so the key is stored unencrypted and a server can load it
  // without a prompt.
  require(keyFile && PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                          nullptr) == 1,
          "write key");
}

}  // namespace tindrel::testing
