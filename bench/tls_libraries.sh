#!/usr/bin/env bash
# Compares Debian 12's TLS libraries for the agent's HTTPS on the mipsel
# target: wolfSSL (built as the agent's, scripts/tls-library.sh), mbedTLS
# and OpenSSL, each from Debian's source package with everything this
# server does not use left out (bench/tls/). For each it prints the TLS
# version a current client gets, the stripped size a small static TLS
# server gains over the same server without TLS (bench/tls/plain.c), the
# CPU of the emulated server (qemu-mipsel, the FPU-less 24Kc) per full
# handshake plus one small request and answer, with an ECDSA P-256 and an
# RSA 2048 certificate, and the Debian 12 updates of the source package
# (from its changelog).
#
#   bench/tls_libraries.sh [COUNT]      COUNT connections per run (default 40)
#
# CPU: user+sys of the emulator over COUNT connections, less the plain
# server's over as many; it counts the emulation too, so compare the
# libraries with each other, not with a real router. Builds are kept in
# ${TLS_BENCH_WORK:-<cache>/tls-bench}; OpenSSL takes about 10 minutes with
# JOBS=1 on a loaded 2-core machine, the others under a minute.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
count=${1:-40}

mbedtls_version=2.28.3-1
openssl_version=3.0.20-1~deb12u2
wolfssl_version=$(sed -n 's/^wolfssl_version=//p' scripts/tls-library.sh)

cache=${VESK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk-status}
work=${TLS_BENCH_WORK:-$cache/tls-bench}
mkdir -p "$work/bin"
sysroot=$(scripts/toolchain.sh mipsel)
cc=$sysroot/bin/cc
log() { echo "tls_libraries.sh: $*" >&2; }

mapfile -t sources < <(scripts/debian-fetch.sh source "$cache/tls-sources" "wolfssl=$wolfssl_version" \
  "mbedtls=$mbedtls_version" "openssl=$openssl_version")

# --- The libraries.
wolfssl=$(scripts/tls-library.sh mipsel)
wolfssl_server_only=$(VESK_TLS_DEFINES=-DVESK_TLS_SERVER_ONLY scripts/tls-library.sh mipsel)
# With wolfSSL's curve- and key-size-specific code (P-256, RSA 2048) beside
# its general integer math: faster, larger.
wolfssl_sp=$(VESK_TLS_DEFINES=-DVESK_TLS_SP scripts/tls-library.sh mipsel)

mbedtls=$work/mbedtls-$mbedtls_version
if [ ! -f "$mbedtls/.built" ] || ! cmp -s bench/tls/mbedtls_config.h "$mbedtls/include/vesk_config.h"; then
  log "building mbedTLS $mbedtls_version"
  rm -rf "$mbedtls"
  cp -r "${sources[1]}" "$mbedtls"
  cp bench/tls/mbedtls_config.h "$mbedtls/include/vesk_config.h"
  make -C "$mbedtls/library" -j"$JOBS" CC="$cc" AR=llvm-ar-14 \
    CFLAGS="-Os -ffunction-sections -fdata-sections -I../include -DMBEDTLS_CONFIG_FILE='<vesk_config.h>'" \
    libmbedtls.a libmbedx509.a libmbedcrypto.a >"$mbedtls.log" 2>&1 || { tail -20 "$mbedtls.log" >&2; exit 1; }
  touch "$mbedtls/.built"
fi

# Everything the server does not use is left out, as far as OpenSSL's
# options go.
openssl_options=(no-shared no-asm no-dso no-engine no-legacy no-deprecated no-tests no-ui-console no-comp
  no-ssl3 no-tls1 no-tls1_1 no-dtls no-srp no-psk no-ocsp no-cms no-ts no-ct no-srtp no-nextprotoneg
  no-des no-rc2 no-rc4 no-md4 no-idea no-seed no-camellia no-aria no-sm2 no-sm3 no-sm4 no-bf no-cast
  no-whirlpool no-mdc2 no-rmd160 no-dsa no-dh no-gost no-siphash no-scrypt no-ocb no-blake2 no-async
  no-autoload-config no-err no-filenames no-ec2m no-padlockeng no-afalgeng no-devcryptoeng no-multiblock
  no-zlib no-egd no-ktls no-module no-cmac)
openssl=$work/openssl-$openssl_version
if [ ! -f "$openssl/.built" ] || [ "$(cat "$openssl/.built")" != "${openssl_options[*]}" ]; then
  log "building OpenSSL $openssl_version (about 10 minutes)"
  rm -rf "$openssl"
  cp -r "${sources[2]}" "$openssl"
  (cd "$openssl" &&
   CC="$cc" AR=llvm-ar-14 RANLIB=llvm-ranlib-14 ./Configure linux-generic32 "${openssl_options[@]}" \
     -Os -ffunction-sections -fdata-sections &&
   nice -n 10 make -j"$JOBS" build_libs) >"$openssl.log" 2>&1 || { tail -20 "$openssl.log" >&2; exit 1; }
  echo "${openssl_options[*]}" >"$openssl/.built"
fi

# --- The servers, linked and stripped as the agent is.
link() {  # name, extra arguments...
  local name=$1
  shift
  "$cc" -Os -ffunction-sections -fdata-sections -Wl,--gc-sections -s -Ibench/tls "$@" -o "$work/bin/$name"
}
link plain bench/tls/plain.c
link wolfssl -I"$wolfssl/include" bench/tls/wolfssl.c "$wolfssl/lib/libwolfssl.a"
link wolfssl-server-only -DVESK_TLS_SERVER_ONLY -I"$wolfssl_server_only/include" bench/tls/wolfssl.c \
  "$wolfssl_server_only/lib/libwolfssl.a"
link wolfssl-sp -DVESK_TLS_SP -I"$wolfssl_sp/include" bench/tls/wolfssl.c "$wolfssl_sp/lib/libwolfssl.a"
link mbedtls -I"$mbedtls/include" "-DMBEDTLS_CONFIG_FILE=<vesk_config.h>" bench/tls/mbedtls.c \
  "$mbedtls"/library/libmbedtls.a "$mbedtls"/library/libmbedx509.a "$mbedtls"/library/libmbedcrypto.a
link openssl -I"$openssl/include" bench/tls/openssl.c "$openssl/libssl.a" "$openssl/libcrypto.a"

# --- Certificates.
certs=$work/certs
if [ ! -f "$certs/rsa.crt" ]; then
  mkdir -p "$certs"
  subject=(-x509 -days 3650 -nodes -subj /CN=localhost -addext subjectAltName=DNS:localhost)
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout "$certs/ec.key" -out "$certs/ec.crt" \
    "${subject[@]}" 2>/dev/null
  openssl req -newkey rsa:2048 -keyout "$certs/rsa.key" -out "$certs/rsa.crt" "${subject[@]}" 2>/dev/null
fi

# run SERVER CERT: prints "<user+sys seconds> <protocol> <cipher>" for
# COUNT connections.
run() {
  local server=$1 cert=$2 port times
  port=$(free_port)
  times=$(mktemp)
  /usr/bin/time -f '%U %S' -o "$times" qemu-mipsel -cpu 24Kc "$work/bin/$server" "$port" "$count" \
    "$certs/$cert.crt" "$certs/$cert.key" 2>/dev/null &
  local first
  first=$(python3 bench/tls/client.py "$port" "$count" "$([ "$server" = plain ] && echo - || echo "$certs/$cert.crt")")
  wait $!
  echo "$(awk '{print $1 + $2}' "$times") ${first:-plain}"
  rm -f "$times"
}

# security NAME SOURCE: Debian 12's revisions of the package (those whose
# version names deb12), how many came through bookworm-security, and the
# CVE names their entries list.
security() {
  awk '/^[a-z0-9.+-]+ \(/ { inside = ($2 ~ /deb12/); if (inside) { revisions++; if ($3 ~ /security/) security++ } }
       inside { while (match($0, /CVE-[0-9]+-[0-9]+/)) { cve[substr($0, RSTART, RLENGTH)] = 1; $0 = substr($0, RSTART + RLENGTH) } }
       END { n = 0; for (c in cve) n++; printf "%d revisions (%d security), %d CVEs\n", revisions, security, n }' \
    "$1/debian/changelog"
}

log "$count connections per run under qemu-mipsel -cpu 24Kc"
plain=$(run plain ec | cut -d' ' -f1)
size_plain=$(stat -c %s "$work/bin/plain")
echo "plain server: $size_plain bytes, $plain s CPU for $count connections"
echo
echo "| library | version | TLS negotiated | size added (mipsel, stripped) | CPU per connection ECDSA P-256 | RSA 2048 | Debian 12 updates |"
echo "|---|---|---|---|---|---|---|"
row() {  # server, label, version, source
  local ec rsa size
  ec=$(run "$1" ec)
  rsa=$(run "$1" rsa)
  size=$(($(stat -c %s "$work/bin/$1") - size_plain))
  per() { awk -v t="$1" -v p="$plain" -v n="$count" 'BEGIN { printf "%.0f ms (×%.0f)", (t - p) * 1000 / n, t / p }'; }
  echo "| $2 | $3 | $(cut -d' ' -f2- <<<"$ec") | $((size / 1024)) KiB | $(per "${ec%% *}") | $(per "${rsa%% *}") | $(security "$4") |"
}
row wolfssl "wolfSSL (as built for the agent)" "$wolfssl_version" "${sources[0]}"
row wolfssl-server-only "wolfSSL, no client side" "$wolfssl_version" "${sources[0]}"
row wolfssl-sp "wolfSSL with P-256 and RSA 2048 code" "$wolfssl_version" "${sources[0]}"
row mbedtls "mbedTLS" "$mbedtls_version" "${sources[1]}"
row openssl "OpenSSL" "$openssl_version" "${sources[2]}"
