#include "httpkit/tls_library.h"

#include <wolfssl/wolfcrypt/ecc.h>

#include <mutex>
#include <string>

#ifdef VESK_TLS_SONAME
#include <dlfcn.h>
#endif

namespace vesk::httpkit {

namespace {

#ifdef VESK_TLS_SONAME
// Each function by name from the shared library; false when one is missing.
template <class F>
bool find(void* handle, const char* name, F& f) {
    f = reinterpret_cast<F>(::dlsym(handle, name));
    return f != nullptr;
}

Result<TlsLibrary> load() {
    // Never closed: contexts and sessions live as long as the process.
    void* h = ::dlopen(VESK_TLS_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = ::dlerror();
        return Error{std::string("TLS: cannot load ") + VESK_TLS_SONAME + ": " + (why ? why : "unknown error")};
    }
    TlsLibrary l{};
#define VESK_FIND(member, symbol) \
    if (!find(h, #symbol, l.member)) return Error{std::string("TLS: ") + VESK_TLS_SONAME + " has no " #symbol};
#else
Result<TlsLibrary> load() {
    TlsLibrary l{};
#define VESK_FIND(member, symbol) l.member = &symbol;
#endif
    VESK_FIND(Init, wolfSSL_Init)
    VESK_FIND(v23_server_method, wolfSSLv23_server_method)
    VESK_FIND(v23_client_method, wolfSSLv23_client_method)
    VESK_FIND(CTX_new, wolfSSL_CTX_new)
    VESK_FIND(CTX_free, wolfSSL_CTX_free)
    VESK_FIND(CTX_SetMinVersion, wolfSSL_CTX_SetMinVersion)
    VESK_FIND(CTX_set_cipher_list, wolfSSL_CTX_set_cipher_list)
    VESK_FIND(CTX_set_groups, wolfSSL_CTX_set_groups)
    VESK_FIND(CTX_use_certificate_chain_buffer_format, wolfSSL_CTX_use_certificate_chain_buffer_format)
    VESK_FIND(CTX_use_PrivateKey_buffer, wolfSSL_CTX_use_PrivateKey_buffer)
    VESK_FIND(CTX_check_private_key, wolfSSL_CTX_check_private_key)
    VESK_FIND(CTX_set_verify, wolfSSL_CTX_set_verify)
    VESK_FIND(CTX_load_verify_buffer, wolfSSL_CTX_load_verify_buffer)
    VESK_FIND(CTX_SetIORecv, wolfSSL_CTX_SetIORecv)
    VESK_FIND(CTX_SetIOSend, wolfSSL_CTX_SetIOSend)
    VESK_FIND(newSession, wolfSSL_new)
    VESK_FIND(freeSession, wolfSSL_free)
    VESK_FIND(SetIOReadCtx, wolfSSL_SetIOReadCtx)
    VESK_FIND(SetIOWriteCtx, wolfSSL_SetIOWriteCtx)
    VESK_FIND(accept, wolfSSL_accept)
    VESK_FIND(connect, wolfSSL_connect)
    VESK_FIND(set_fd, wolfSSL_set_fd)
    VESK_FIND(read, wolfSSL_read)
    VESK_FIND(write, wolfSSL_write)
    VESK_FIND(pending, wolfSSL_pending)
    VESK_FIND(get_error, wolfSSL_get_error)
    VESK_FIND(shutdown, wolfSSL_shutdown)
#undef VESK_FIND
#ifdef VESK_TLS_SONAME
    find(h, "wc_ecc_fp_free", l.freeThreadEccCache);  // optional: only builds with such a cache have it
#elif defined(FP_ECC)
    l.freeThreadEccCache = &wc_ecc_fp_free;
#endif
    l.Init();  // process-wide tables, set up once before any context
    return l;
}

}  // namespace

Result<const TlsLibrary*> tlsLibrary() {
    // Never destroyed: sessions may end while the process exits.
    static const Result<TlsLibrary>* loaded = new Result<TlsLibrary>(load());
    if (!*loaded) return loaded->error();
    return &loaded->value();
}

}  // namespace vesk::httpkit
