#!/usr/bin/env python3
"""The measuring client (bench/tls_libraries.sh): COUNT connections one after
the other to 127.0.0.1:PORT, each a full handshake (no resumption) verifying
the server's certificate against CERT, one small request and the whole
answer. With CERT "-", plain TCP. Prints the protocol, cipher and group of
the first connection."""
import socket
import ssl
import sys
import time

REQUEST = b"GET /stat HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"


def connect(port, deadline):
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=60)
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def main():
    port, count, cert = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    max_version = sys.argv[4] if len(sys.argv) > 4 else "1.3"
    context = None
    if cert != "-":
        context = ssl.create_default_context(cafile=cert)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.maximum_version = ssl.TLSVersion.TLSv1_3 if max_version == "1.3" else ssl.TLSVersion.TLSv1_2
    deadline = time.monotonic() + 60
    for i in range(count):
        raw = connect(port, deadline)
        stream = context.wrap_socket(raw, server_hostname="localhost") if context else raw
        if i == 0 and context:
            print(stream.version(), stream.cipher()[0])
        stream.sendall(REQUEST)
        answer = b""
        while chunk := stream.recv(4096):
            answer += chunk
        if not answer.startswith(b"HTTP/1.1 200"):
            sys.exit(f"connection {i}: unexpected answer {answer[:40]!r}")
        stream.close()


main()
