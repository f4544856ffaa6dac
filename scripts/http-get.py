#!/usr/bin/env python3
"""One GET for scripts/check-install.sh where curl is missing: prints the
status code (0 when no answer came), writes the body to a file.

Usage: scripts/http-get.py URL BODY_FILE [SECONDS]
"""
import sys
import urllib.error
import urllib.request


def main():
    url, body_file = sys.argv[1], sys.argv[2]
    timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 5
    try:
        r = urllib.request.urlopen(url, timeout=timeout)
        code, body = r.status, r.read()
    except urllib.error.HTTPError as e:
        code, body = e.code, e.read()
    except OSError:
        code, body = 0, b""
    with open(body_file, "wb") as f:
        f.write(body)
    print(code, end="")


if __name__ == "__main__":
    main()
