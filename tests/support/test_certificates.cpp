/*
 * Builds the TLS material for the tests with OpenSSL: a fresh P-256 key for each certificate, a CA
 * that signs two leaves, and one self-signed leaf, all written as PEM files into a new temporary
 * directory. `make_cert` fills in a version 3 certificate and picks its extensions by whether it
 * is a CA, then signs it with the issuer's key or, with no issuer, with its own. Each OpenSSL step
 * that can fail goes through `check`, which throws.
 */
#include "support/test_certificates.h"

#include "support/scratch_dir.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace orvane::test {

namespace fs = std::filesystem;

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
    Key k(EVP_EC_gen("P-256"));
    check(k != nullptr, "key");
    return k;
}

// The issuer has to be in the context so the key-identifier extensions can be derived. The
// extension made here is freed once it has been added.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`; signed by the issuer, or by itself when there is none.
Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
               const char* san) {
    Cert c(X509_new());
    check(c != nullptr, "new");
    // The version is zero-based, so 2 means an X.509 v3 certificate.
    X509_set_version(c.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the random 64-bit serial positive.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
    BN_free(bn);
    // Valid from one hour ago, to allow for clock skew, until 30 days from now.
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 30L * 24 * 3600);
    X509_set_pubkey(c.get(), key);
    X509_NAME* name = X509_get_subject_name(c.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1,
                               -1, 0);
    // Without an issuer, the certificate names itself as issuer, which makes it self-signed.
    X509* signer = issuer ? issuer : c.get();
    X509_set_issuer_name(c.get(), X509_get_subject_name(signer));
    add_ext(c.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add_ext(c.get(), signer, NID_key_usage,
            ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    add_ext(c.get(), signer, NID_subject_key_identifier, "hash");
    // An authority key identifier is added only when a separate issuer exists.
    if (issuer) add_ext(c.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (!ca) add_ext(c.get(), signer, NID_ext_key_usage, "serverAuth");
    if (san) add_ext(c.get(), signer, NID_subject_alt_name, san);
    check(X509_sign(c.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return c;
}

void write_cert(const fs::path& path, X509* cert) {
    FILE* f = std::fopen(path.string().c_str(), "w");
    check(f != nullptr, "open");
    // The file is closed before `check` can throw, so a failed write still releases it.
    bool ok = PEM_write_X509(f, cert) == 1;
    std::fclose(f);
    check(ok, "write certificate");
}

void write_key(const fs::path& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.string().c_str(), "w");
    check(f != nullptr, "open");
    // The key is written unencrypted, because the cipher and password are null.
    bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    check(ok, "write key");
}

// For example, the stem "leaf" gives leaf.crt and leaf.key in `dir`.
TlsFiles write_pair(const fs::path& dir, const std::string& stem, X509* cert, EVP_PKEY* key) {
    TlsFiles files{(dir / (stem + ".crt")).string(), (dir / (stem + ".key")).string()};
    write_cert(files.cert_file, cert);
    write_key(files.key_file, key);
    return files;
}

}  // namespace

TestCertificates::TestCertificates() {
    dir_ = make_temporary_directory("orvane-tls-");

    Key ca_key = new_key();
    Cert ca = make_cert(ca_key.get(), "orvane test CA", nullptr, nullptr, true, nullptr);
    ca_file_ = dir_ / "ca.crt";
    write_cert(ca_file_, ca.get());

    Key leaf_key = new_key();
    Cert leaf = make_cert(leaf_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, "IP:127.0.0.1");
    trusted_ = write_pair(dir_, "leaf", leaf.get(), leaf_key.get());

    Key other_key = new_key();
    Cert other = make_cert(other_key.get(), "other.invalid", ca.get(), ca_key.get(), false,
                           "DNS:other.invalid");
    wrong_name_ = write_pair(dir_, "other", other.get(), other_key.get());

    Key self_key = new_key();
    // This has the right name but no trusted issuer, so only the chain check can reject it.
    Cert self = make_cert(self_key.get(), "127.0.0.1", nullptr, nullptr, false, "IP:127.0.0.1");
    self_signed_ = write_pair(dir_, "self", self.get(), self_key.get());
}

// Removal errors are ignored, so the destructor never throws.
TestCertificates::~TestCertificates() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

const TestCertificates& shared_test_certificates() {
    // Built on first call. The pointer is never deleted, so the files stay for the whole run.
    static const TestCertificates* certificates = new TestCertificates;
    return *certificates;
}

}  // namespace orvane::test
