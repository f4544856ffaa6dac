/* The server on mbedTLS 2.28 (bench/tls/mbedtls_config.h). */
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "serve_loop.h"

/* Answers each connection over TLS from one shared configuration. tls_setup fills these statics
   once, before the first tls_serve; conf keeps pointers to the generator, certificates, key and
   curve list, so they must live as long as it does. tls_serve builds a session on conf for each
   connection, and the session moves its records through send_fd and receive_fd. */
static mbedtls_ssl_config conf;
static mbedtls_entropy_context entropy;
static mbedtls_ctr_drbg_context drbg;
static mbedtls_x509_crt chain, client_cas;
static mbedtls_pk_context private_key;
static const mbedtls_ecp_group_id groups[] = {MBEDTLS_ECP_DP_CURVE25519, MBEDTLS_ECP_DP_SECP256R1, MBEDTLS_ECP_DP_SECP384R1,
                             MBEDTLS_ECP_DP_NONE};

/* A failed write becomes a negative library code, which ends the session; a short count is passed
   on and the library sends the rest itself. */
static int send_fd(void *fd, const unsigned char *buf, size_t len) {
  ssize_t n = write(*(int *)fd, buf, len);
  return n < 0 ? MBEDTLS_ERR_SSL_INTERNAL_ERROR : (int)n;
}

static int receive_fd(void *fd, unsigned char *buf, size_t len) {
  ssize_t n = read(*(int *)fd, buf, len);
  return n < 0 ? MBEDTLS_ERR_SSL_INTERNAL_ERROR : (int)n;
}

static int tls_setup(const char *cert, const char *key, const char *client_ca) {
  long size;
  unsigned char *data;
  mbedtls_ssl_config_init(&conf);
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  mbedtls_x509_crt_init(&chain);
  mbedtls_x509_crt_init(&client_cas);
  mbedtls_pk_init(&private_key);
  if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, NULL, 0) != 0) return -1;
  data = read_all(cert, &size);
  /* The extra byte counts the NUL that read_all appends: the parser recognises PEM only when the
     length includes it. A positive result means some certificates did not parse, and is refused
     too. */
  if (mbedtls_x509_crt_parse(&chain, data, (size_t)size + 1) != 0) return -1;
  data = read_all(key, &size);
  /* chain.pk belongs to the first certificate in the file, so the server's own must come first. */
  if (mbedtls_pk_parse_key(&private_key, data, (size_t)size + 1, NULL, 0) != 0 ||
      mbedtls_pk_check_pair(&chain.pk, &private_key) != 0)
    return -1;
  if (mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                  MBEDTLS_SSL_PRESET_DEFAULT) != 0)
    return -1;
  mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
  mbedtls_ssl_conf_min_version(&conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
  mbedtls_ssl_conf_curves(&conf, groups);
  if (client_ca) {
    data = read_all(client_ca, &size);
    if (mbedtls_x509_crt_parse(&client_cas, data, (size_t)size + 1) != 0) return -1;
    mbedtls_ssl_conf_ca_chain(&conf, &client_cas, NULL);
    mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_REQUIRED);
  } else {
    mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_NONE);
  }
  return mbedtls_ssl_conf_own_cert(&conf, &chain, &private_key) == 0 ? 0 : -1;
}

static int tls_serve(int fd) {
  mbedtls_ssl_context ssl;
  unsigned char buf[1024];
  int len = 0, n, result = -1;
  mbedtls_ssl_init(&ssl);
  if (mbedtls_ssl_setup(&ssl, &conf) == 0) {
    mbedtls_ssl_set_bio(&ssl, &fd, send_fd, receive_fd, NULL);
    if (mbedtls_ssl_handshake(&ssl) == 0) {
      while (!head_complete((char *)buf, len) && (n = mbedtls_ssl_read(&ssl, buf + len, sizeof buf - (size_t)len)) > 0)
        len += n;
      /* A negative result converts to a huge unsigned value in this comparison, so an error can't
         pass for a full write. */
      if (mbedtls_ssl_write(&ssl, (const unsigned char *)answer, sizeof answer - 1) == sizeof answer - 1) result = 0;
      mbedtls_ssl_close_notify(&ssl);
    }
  }
  mbedtls_ssl_free(&ssl);
  return result;
}
