/* The measured servers' common part (bench/tls_libraries.sh): listen on
 * 127.0.0.1:PORT, answer COUNT connections one after the other, each with
 * one small request and answer, then exit. A backend gives tls_setup (once)
 * and tls_serve (per connection); the plain one does no TLS at all, so the
 * difference in size and CPU is the library's. */
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* About the size of a small /stat answer. */
static const char answer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 120\r\nConnection: close\r\n\r\n"
    "{\"cpu\":[12.5,3.1,0.2],\"mem\":{\"total\":125000,\"free\":42000},\"load\":[0.12,0.08,0.01],\"uptime\":123456,\"n\":1}";

/* Reads a whole file into memory (certificates and keys are loaded from
 * memory, as the agent does). */
static unsigned char *read_all(const char *path, long *size) {
  FILE *f = fopen(path, "rb");
  if (!f) { perror(path); exit(2); }
  fseek(f, 0, SEEK_END);
  *size = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char *data = malloc((size_t)*size + 1);
  if (fread(data, 1, (size_t)*size, f) != (size_t)*size) { perror(path); exit(2); }
  data[*size] = 0;
  fclose(f);
  return data;
}

/* Whether the request's head has ended in the first LEN bytes of BUF. */
static int head_complete(const char *buf, int len) {
  for (int i = 3; i < len; i++)
    if (buf[i - 3] == '\r' && buf[i - 2] == '\n' && buf[i - 1] == '\r' && buf[i] == '\n') return 1;
  return 0;
}

static int tls_setup(const char *cert, const char *key, const char *client_ca);
static int tls_serve(int fd);

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s PORT COUNT CERT KEY [CLIENT-CA]\n", argv[0]);
    return 2;
  }
  if (tls_setup(argv[3], argv[4], argc > 5 ? argv[5] : NULL) != 0) return 2;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1])),
                                .sin_addr.s_addr = htonl(0x7f000001)};
  if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 16) != 0) {
    perror("listen");
    return 2;
  }
  fprintf(stderr, "ready\n");
  int failures = 0;
  for (int served = 0, count = atoi(argv[2]); served < count; served++) {
    int fd = accept(listener, NULL, NULL);
    if (fd < 0) { perror("accept"); return 2; }
    if (tls_serve(fd) != 0) failures++;
    close(fd);
  }
  if (failures) fprintf(stderr, "%d failed connections\n", failures);
  return failures ? 1 : 0;
}
