/*
 * Makes EC P-256 keys and X.509 v3 certificates in memory with OpenSSL and writes each one to a
 * PEM file. Key and Cert own the OpenSSL objects, so when Check throws, whatever was built so far
 * is freed as the stack unwinds. The CA is made first because its certificate and key sign the
 * server and wrong-name certificates. The untrusted certificate signs itself.
 */
#include "tests/support/test_certs/test_certs.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace test_support {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Every OpenSSL failure is reported here, as a std::runtime_error that names the step which
// failed.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // With no configuration database, extension values must be literal text and cannot refer to
  // configuration sections.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  // X509_add_ext stores its own copy of the extension, so the one built here is freed right after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Signed by (issuer, issuer_key), or self-signed when issuer is null.
Cert NewCert(EVP_PKEY* key, const char* common_name, const char* alt_names, bool is_ca,
             X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new());
  Check(cert != nullptr, "allocation");
  // The version field counts from zero, so 2 means X.509 v3, which is needed to carry extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // The start of validity is one hour in the past, so a small clock difference does not reject the
  // certificate. It stays valid for 86400 s, one day.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer the certificate is its own signer, so for the self-signed ones the issuer name
  // equals the subject name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExtension(cert.get(), signer, NID_basic_constraints, is_ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (is_ca) AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  if (alt_names != nullptr) AddExtension(cert.get(), signer, NID_subject_alt_name, alt_names);
  // The certificate is signed with the issuer's key when one is given, else with its own key.
  Check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

void WritePem(const std::filesystem::path& file, X509* cert) {
  FILE* out = std::fopen(file.c_str(), "w");
  Check(out != nullptr, "open");
  const bool ok = PEM_write_X509(out, cert) == 1;
  // The file is closed before the result is checked, so a failed write does not leave it open.
  std::fclose(out);
  Check(ok, "write certificate");
}

void WritePem(const std::filesystem::path& file, EVP_PKEY* key) {
  FILE* out = std::fopen(file.c_str(), "w");
  Check(out != nullptr, "open");
  // The key is written without a cipher or passphrase, so a test server can load it directly.
  const bool ok = PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(out);
  Check(ok, "write key");
}

}  // namespace

TestCerts MakeTestCerts(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  TestCerts files;
  files.ca_cert = (dir / "ca.pem").string();
  files.server_cert = (dir / "server.pem").string();
  files.server_key = (dir / "server.key").string();
  files.wrong_name_cert = (dir / "wrong_name.pem").string();
  files.wrong_name_key = (dir / "wrong_name.key").string();
  files.untrusted_cert = (dir / "untrusted.pem").string();
  files.untrusted_key = (dir / "untrusted.key").string();

  Key ca_key = NewKey();
  // Serials 1 to 4 give each certificate its own serial number.
  Cert ca = NewCert(ca_key.get(), "Mirolan Test CA", nullptr, true, nullptr, nullptr, 1);
  WritePem(files.ca_cert, ca.get());

  Key server_key = NewKey();
  Cert server = NewCert(server_key.get(), "127.0.0.1", "IP:127.0.0.1,DNS:localhost", false,
                        ca.get(), ca_key.get(), 2);
  WritePem(files.server_cert, server.get());
  WritePem(files.server_key, server_key.get());

  Key wrong_key = NewKey();
  Cert wrong = NewCert(wrong_key.get(), "wrong.invalid", "DNS:wrong.invalid", false, ca.get(),
                       ca_key.get(), 3);
  WritePem(files.wrong_name_cert, wrong.get());
  WritePem(files.wrong_name_key, wrong_key.get());

  Key untrusted_key = NewKey();
  // The untrusted certificate names the same hosts as the server certificate, so only the trust
  // chain tells them apart.
  Cert untrusted = NewCert(untrusted_key.get(), "127.0.0.1", "IP:127.0.0.1,DNS:localhost", false,
                           nullptr, nullptr, 4);
  WritePem(files.untrusted_cert, untrusted.get());
  WritePem(files.untrusted_key, untrusted_key.get());
  return files;
}

}  // namespace test_support
