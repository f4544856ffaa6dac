/* The server on wolfSSL, configured as the agent's (scripts/wolfssl/user_settings.h). */
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>

#include "serve_loop.h"

/* Answers each connection over TLS from one context, which tls_setup must complete before
   tls_serve makes sessions from it. A session shakes hands, collects the request head and writes
   the answer; a failed handshake skips both and leaves the result at -1, which the main loop
   counts as a failed connection. */
static WOLFSSL_CTX *ctx;

static int tls_setup(const char *cert, const char *key, const char *client_ca) {
  long size;
  unsigned char *data;
  wolfSSL_Init();
  /* Despite its name this method negotiates the highest version both sides support; the minimum
     set next shuts out those below TLS 1.2. */
  ctx = wolfSSL_CTX_new(wolfSSLv23_server_method());
  if (!ctx || wolfSSL_CTX_SetMinVersion(ctx, WOLFSSL_TLSV1_2) != WOLFSSL_SUCCESS) return -1;
  data = read_all(cert, &size);
  if (wolfSSL_CTX_use_certificate_chain_buffer_format(ctx, data, size, WOLFSSL_FILETYPE_PEM) != WOLFSSL_SUCCESS) {
    fprintf(stderr, "certificate\n");
    return -1;
  }
  data = read_all(key, &size);
  /* The certificate must already be loaded, as the check compares this key with it. */
  if (wolfSSL_CTX_use_PrivateKey_buffer(ctx, data, size, WOLFSSL_FILETYPE_PEM) != WOLFSSL_SUCCESS ||
      wolfSSL_CTX_check_private_key(ctx) != WOLFSSL_SUCCESS) {
    fprintf(stderr, "key\n");
    return -1;
  }
  if (client_ca) {
    data = read_all(client_ca, &size);
    if (wolfSSL_CTX_load_verify_buffer(ctx, data, size, WOLFSSL_FILETYPE_PEM) != WOLFSSL_SUCCESS) return -1;
    wolfSSL_CTX_set_verify(ctx, WOLFSSL_VERIFY_PEER | WOLFSSL_VERIFY_FAIL_IF_NO_PEER_CERT, NULL);
  } else {
    wolfSSL_CTX_set_verify(ctx, WOLFSSL_VERIFY_NONE, NULL);
  }
  /* One list covers both versions: the TLS13 names serve TLS 1.3 and the ECDHE names TLS 1.2. */
  return wolfSSL_CTX_set_cipher_list(ctx,
             "TLS13-AES128-GCM-SHA256:TLS13-AES256-GCM-SHA384:TLS13-CHACHA20-POLY1305-SHA256:"
             "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
             "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") ==
                 WOLFSSL_SUCCESS ? 0 : -1;
}

static int tls_serve(int fd) {
  WOLFSSL *ssl = wolfSSL_new(ctx);
  char buf[1024];
  int len = 0, n, result = -1;
  wolfSSL_set_fd(ssl, fd);
  if (wolfSSL_accept(ssl) == WOLFSSL_SUCCESS) {
    while (!head_complete(buf, len) && (n = wolfSSL_read(ssl, buf + len, (int)sizeof buf - len)) > 0) len += n;
    if (wolfSSL_write(ssl, answer, sizeof answer - 1) == sizeof answer - 1) result = 0;
    wolfSSL_shutdown(ssl);
  }
  wolfSSL_free(ssl);
  return result;
}
