#pragma once
// Certificates made at test time with OpenSSL, written as PEM files into a temporary directory.
#include <filesystem>
#include <string>

#include "support/scripted_server.h"

namespace orvane::test {

class TestCertificates {
public:
    // Creates a CA, a leaf for 127.0.0.1 signed by it, a leaf for another name signed by it, and
    // a self-signed leaf for 127.0.0.1. Throws on an OpenSSL failure.
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // The CA certificate, to hand to the client as an extra trust anchor.
    const std::filesystem::path& ca_file() const { return ca_file_; }

    const TlsFiles& trusted_leaf() const { return trusted_; }
    const TlsFiles& wrong_name_leaf() const { return wrong_name_; }
    const TlsFiles& self_signed_leaf() const { return self_signed_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path ca_file_;
    TlsFiles trusted_, wrong_name_, self_signed_;
};

// One set for the whole test program, made on first use and kept to its end.
const TestCertificates& shared_test_certificates();

}  // namespace orvane::test
