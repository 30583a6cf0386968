/*
 * Creates a fresh P-256 certificate authority and a server certificate it signs, then writes both
 * as PEM files. make_throwaway_ca has make_certificate build the self-signed CA first and then the
 * server certificate with the CA as issuer. It passes each file's content to write_pem as a lambda
 * that writes into an OpenSSL BIO. The unique_ptr aliases free keys and certificates on every
 * return path, and `out` is filled only after both files are written.
 */
#include "tools/demo_services/throwawayCa.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{
struct KeyFree
{
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CertFree
{
  void operator()(X509 *c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Adds one X.509 v3 extension given in OpenSSL's config-string form, such as "critical,CA:TRUE".
// The context names the issuer so that a value like "keyid:always" can read the issuer's subject
// key identifier. X509_add_ext keeps its own copy, so ext is freed whatever the outcome.
bool add_extension(X509 *cert, X509 *issuer, int nid, const char *value)
{
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext)
    return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate of `key` named `commonName`, signed by `issuerKey` (the issuer's certificate
// gives the issuer name; null: self-signed).
Cert make_certificate(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey, bool ca)
{
  Cert cert(X509_new());
  if (!cert)
    return nullptr;
  unsigned char serial[16];
  BIGNUM *bn = nullptr;
  bool ok = RAND_bytes(serial, sizeof serial) == 1;
  // Clearing the top bit keeps the 128-bit big-endian number positive, as certificate serials must
  // be.
  serial[0] &= 0x7f; // positive
  ok = ok && (bn = BN_bin2bn(serial, sizeof serial, nullptr)) != nullptr &&
       BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(bn);
  X509_NAME *name = X509_get_subject_name(cert.get());
  // Version value 2 means X.509 v3, which extensions need. Validity runs from 3600 seconds before
  // now to 2 * 24 * 3600 = 172800 seconds after now. The public key is set before the extensions
  // because "hash" derives the subject key identifier from it.
  ok = ok && X509_set_version(cert.get(), 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
       X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600) &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1,
         -1, 0) == 1 &&
       X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) == 1 &&
       X509_set_pubkey(cert.get(), key) == 1;
  X509 *signer = issuer ? issuer : cert.get();
  if (ca)
    ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  else
    ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
         add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers the name, validity, key and every extension
  // set above.
  ok = ok && X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0;
  return ok ? std::move(cert) : nullptr;
}

// Writes PEM text made by `fill` into a new file of the given mode (replacing an older one).
template <typename Fill> bool write_pem(const std::string &path, mode_t mode, Fill fill)
{
  // The old file is removed first so that O_EXCL creates a new one. A file opened as it stood
  // would keep its earlier permission bits instead of `mode`.
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0)
    return false;
  BIO *bio = BIO_new_fd(fd, BIO_CLOSE);
  if (!bio)
  {
    close(fd);
    return false;
  }
  const bool ok = fill(bio) && BIO_flush(bio) == 1;
  BIO_free(bio);
  return ok;
}
} // namespace

bool make_throwaway_ca(const std::string &folder, ThrowawayCa &out, std::string &error)
{
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey)
  {
    error = "cannot make the keys";
    return false;
  }
  Cert ca = make_certificate(caKey.get(), "Velkrin demo CA", nullptr, caKey.get(), true);
  Cert server = ca ? make_certificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false) : nullptr;
  if (!ca || !server)
  {
    error = "cannot make the certificates";
    return false;
  }
  // ca.crt is readable by all (0644). server.pem holds the unencrypted private key ahead of the
  // certificate and is owner-only (0600).
  const std::string caFile = folder + "/ca.crt";
  const std::string serverPem = folder + "/server.pem";
  if (!write_pem(caFile, 0644, [&](BIO *b) { return PEM_write_bio_X509(b, ca.get()) == 1; }))
  {
    error = "cannot write " + caFile;
    return false;
  }
  if (!write_pem(serverPem, 0600, [&](BIO *b) {
        return PEM_write_bio_PrivateKey(b, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
               PEM_write_bio_X509(b, server.get()) == 1;
      }))
  {
    error = "cannot write " + serverPem;
    return false;
  }
  out.caFile = caFile;
  out.serverPem = serverPem;
  return true;
}
