/* The baseline: the same server without TLS. */
#include "serve_loop.h"

/* Reads the request head and writes the answer straight on the socket, so setup has nothing to
   load and can't fail. */
static int tls_setup(const char *cert, const char *key, const char *client_ca) {
  (void)cert, (void)key, (void)client_ca;
  return 0;
}

static int tls_serve(int fd) {
  char buf[1024];
  int len = 0, n;
  while (!head_complete(buf, len) && (n = (int)read(fd, buf + len, sizeof buf - (size_t)len)) > 0) len += n;
  return write(fd, answer, sizeof answer - 1) == (ssize_t)(sizeof answer - 1) ? 0 : -1;
}
