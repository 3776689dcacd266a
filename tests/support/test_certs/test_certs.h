// Certificates for TLS tests, made in memory with OpenSSL and written as PEM files: a private
// CA, a server certificate it signed for 127.0.0.1 and "localhost", one it signed for another
// name only, and a self-signed one that nobody trusts. EC P-256 keys, valid for one day.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

struct TestCerts {
  std::string ca_cert;          // trust this (MIROLAN_CA_BUNDLE)
  std::string server_cert;      // signed by the CA, names 127.0.0.1 and localhost
  std::string server_key;
  std::string wrong_name_cert;  // signed by the CA, names only "wrong.invalid"
  std::string wrong_name_key;
  std::string untrusted_cert;   // self-signed, names 127.0.0.1
  std::string untrusted_key;
};

// Writes the files into `dir` (created when missing); throws std::runtime_error on failure.
TestCerts MakeTestCerts(const std::filesystem::path& dir);

}  // namespace test_support
