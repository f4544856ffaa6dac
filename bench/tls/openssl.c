/* The server on OpenSSL 3.0, built with every optional part that this
 * server does not use left out (bench/tls_libraries.sh). */
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "serve_loop.h"

/* Answers each connection over TLS from one context that tls_setup builds once. tls_serve derives
   a session from it, shakes hands, reads until the request head is complete and writes the fixed
   answer. It returns 0 only when the whole answer was written. */
static SSL_CTX *ctx;

static int tls_setup(const char *cert, const char *key, const char *client_ca) {
  long size;
  unsigned char *data = read_all(cert, &size);
  BIO *bio = BIO_new_mem_buf(data, (int)size);
  X509 *x;
  ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || !SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION)) return -1;
  /* The first certificate is the server's own. The BIO remembers its position, so the loop below
     continues with the second one and hands each over to the context, which then owns it. */
  if (!(x = PEM_read_bio_X509(bio, NULL, NULL, NULL)) || SSL_CTX_use_certificate(ctx, x) != 1) return -1;
  while ((x = PEM_read_bio_X509(bio, NULL, NULL, NULL)) != NULL) SSL_CTX_add0_chain_cert(ctx, x);
  BIO_free(bio);
  data = read_all(key, &size);
  bio = BIO_new_mem_buf(data, (int)size);
  EVP_PKEY *pkey = PEM_read_bio_PrivateKey(bio, NULL, NULL, NULL);
  if (!pkey || SSL_CTX_use_PrivateKey(ctx, pkey) != 1 || SSL_CTX_check_private_key(ctx) != 1) return -1;
  if (client_ca) {
    data = read_all(client_ca, &size);
    bio = BIO_new_mem_buf(data, (int)size);
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    while ((x = PEM_read_bio_X509(bio, NULL, NULL, NULL)) != NULL) X509_STORE_add_cert(store, x);
    /* SSL_VERIFY_PEER alone would still let in a client that sends no certificate. */
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, NULL);
  }
  SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384");
  /* This list governs TLS 1.2 only; the TLS 1.3 suites keep the library's defaults. */
  return SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20") == 1 ? 0 : -1;
}

static int tls_serve(int fd) {
  SSL *ssl = SSL_new(ctx);
  char buf[1024];
  int len = 0, n, result = -1;
  /* The descriptor stays the caller's: SSL_free does not close it. */
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    while (!head_complete(buf, len) && (n = SSL_read(ssl, buf + len, (int)sizeof buf - len)) > 0) len += n;
    if (SSL_write(ssl, answer, sizeof answer - 1) == sizeof answer - 1) result = 0;
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  return result;
}
