/* wolfSSL's configuration for the static builds (scripts/tls-library.sh):
 * what the agent's HTTPS server needs and nothing more. TLS 1.2 and 1.3
 * only; ECDHE with X25519, P-256 (and P-384, the curve of common ECDSA
 * intermediates and client CAs); AES-GCM and ChaCha20-Poly1305; ECDSA and
 * RSA certificates; client certificates verified against a CA. Math is
 * integer-only C (the soft-float MIPS targets have no FPU), small rather
 * than fast, and large temporaries live on the heap rather than on the
 * connection threads' stacks. Certificates and keys are loaded from memory
 * (the agent reads the files itself), so no file system code. */
#ifndef VESK_WOLFSSL_USER_SETTINGS_H
#define VESK_WOLFSSL_USER_SETTINGS_H

/* The byte order, which wolfSSL's configure script would have found (the
 * big-endian MIPS target computes wrong hashes without it). */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define BIG_ENDIAN_ORDER
#endif

/* Protocols. */
#define WOLFSSL_TLS13
#define NO_OLD_TLS
#define HAVE_TLS_EXTENSIONS
#define HAVE_SUPPORTED_CURVES
#define HAVE_EXTENDED_MASTER
/* The renegotiation_info extension of TLS 1.2 (RFC 5746), sent without
 * allowing renegotiation: clients such as OpenSSL 3 refuse a TLS 1.2 server
 * that does not send it. */
#define HAVE_SERVER_RENEGOTIATION_INFO
#define HAVE_SNI
#define HAVE_HKDF
#define WC_RSA_PSS
#define NO_PSK
#define NO_SESSION_CACHE
#define WOLFSSL_NO_DEF_TICKET_ENC_CB
#ifdef VESK_TLS_SERVER_ONLY
#define NO_WOLFSSL_CLIENT
#endif

/* Key exchange and signatures. */
#define HAVE_ECC
#define ECC_USER_CURVES
#define HAVE_ECC384
#define ECC_SHAMIR
#define ECC_TIMING_RESISTANT
#define HAVE_CURVE25519
#define WC_RSA_BLINDING
#define NO_DH
#define NO_DSA

/* Ciphers and hashes. */
#define HAVE_AESGCM
#define GCM_SMALL
#define WOLFSSL_AES_128
#define WOLFSSL_AES_256
#define NO_AES_192
#define NO_AES_CBC
#define HAVE_CHACHA
#define HAVE_POLY1305
#define HAVE_ONE_TIME_AUTH
#define WOLFSSL_SHA384
#define WOLFSSL_SHA512
#define NO_DES3
#define NO_RC4
#define NO_MD4
#define NO_MD5
#define NO_PWDBASED
#define WOLFSSL_NO_SHAKE256

/* Math: portable C, integers only, constant time. */
#define WOLFSSL_SP_MATH_ALL
#define WOLFSSL_SP_SMALL
#define TFM_TIMING_RESISTANT
/* Numbers are read byte by byte: MIPS traps a word load from an unaligned
 * address, which the big-endian shortcut would make. */
#define WOLFSSL_SP_INT_DIGIT_ALIGN
/* The P-256 and RSA 2048 code of its own: a router's handshake costs
 * a third less, for about 50 KiB. */
#define WOLFSSL_HAVE_SP_RSA
#define WOLFSSL_HAVE_SP_ECC
#define HAVE_HASHDRBG

/* Size and memory. */
#define WOLFSSL_SMALL_STACK
#define NO_FILESYSTEM
#define NO_WOLFSSL_DIR
#define NO_ERROR_STRINGS
#define NO_OLD_RNGNAME
#define NO_OLD_WC_NAMES
#define NO_OLD_SSL_NAMES
#define NO_OLD_SHA_NAMES
#define NO_OLD_MD5_NAME
#define NO_WRITEV
#define NO_MAIN_DRIVER

#endif
