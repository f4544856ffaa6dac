// The TLS library's functions, as the HTTPS code calls them. The static
// builds link wolfSSL in; the Debian build loads Debian's shared wolfSSL
// when HTTPS is first asked for, so an agent serving plain HTTP never maps
// it. That matters beyond its size: Debian's build keeps about 50 KiB of
// thread-local data, which every thread of a process that links it would
// set up at start (a connection's thread included); loaded later, a thread
// sets it up only when it uses TLS.
#pragma once

// wolfSSL's build options come first, as its headers require.
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
#include <wolfssl/wolfio.h>

#include "core/result.h"

namespace vesk::httpkit {

struct TlsLibrary {
    decltype(&wolfSSL_Init) Init;
    decltype(&wolfSSLv23_server_method) v23_server_method;
    decltype(&wolfSSLv23_client_method) v23_client_method;
    decltype(&wolfSSL_CTX_new) CTX_new;
    decltype(&wolfSSL_CTX_free) CTX_free;
    decltype(&wolfSSL_CTX_SetMinVersion) CTX_SetMinVersion;
    decltype(&wolfSSL_CTX_set_cipher_list) CTX_set_cipher_list;
    decltype(&wolfSSL_CTX_set_groups) CTX_set_groups;
    decltype(&wolfSSL_CTX_use_certificate_chain_buffer_format) CTX_use_certificate_chain_buffer_format;
    decltype(&wolfSSL_CTX_use_PrivateKey_buffer) CTX_use_PrivateKey_buffer;
    decltype(&wolfSSL_CTX_check_private_key) CTX_check_private_key;
    decltype(&wolfSSL_CTX_set_verify) CTX_set_verify;
    decltype(&wolfSSL_CTX_load_verify_buffer) CTX_load_verify_buffer;
    decltype(&wolfSSL_CTX_SetIORecv) CTX_SetIORecv;
    decltype(&wolfSSL_CTX_SetIOSend) CTX_SetIOSend;
    decltype(&wolfSSL_new) newSession;
    decltype(&wolfSSL_free) freeSession;
    decltype(&wolfSSL_SetIOReadCtx) SetIOReadCtx;
    decltype(&wolfSSL_SetIOWriteCtx) SetIOWriteCtx;
    decltype(&wolfSSL_accept) accept;
    decltype(&wolfSSL_connect) connect;
    decltype(&wolfSSL_set_fd) set_fd;
    decltype(&wolfSSL_read) read;
    decltype(&wolfSSL_write) write;
    decltype(&wolfSSL_pending) pending;
    decltype(&wolfSSL_get_error) get_error;
    decltype(&wolfSSL_shutdown) shutdown;
    // Frees the calling thread's cache of precomputed ECC points, in builds
    // of the library that keep one per thread (Debian's); null otherwise.
    void (*freeThreadEccCache)() = nullptr;
};

// The library, initialised once; an error ("TLS: cannot load
// libwolfssl.so.35: ...") when the shared library is missing or lacks a
// function.
Result<const TlsLibrary*> tlsLibrary();

}  // namespace vesk::httpkit
