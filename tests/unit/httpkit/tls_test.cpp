/*
 * Runs the server side of TLS over local socket pairs, with certificates that the openssl tool
 * writes once into a temporary folder. In a round trip, runClient drives a wolfSSL client on a
 * second thread at one end, while serveOnce does the handshake, reads the request and writes the
 * answer at the other. Each side is told beforehand how many bytes to expect and reads until it
 * has them. Other tests feed raw bytes or nothing to the handshake, or check load errors,
 * certificate dates, key file modes and the heap left in use after handshakes on short-lived
 * threads.
 */
#include <gtest/gtest.h>

#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
#include <wolfssl/wolfio.h>
#include <wolfssl/wolfcrypt/ecc.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "httpkit/deadline_stream.h"
#include "httpkit/tls.h"
#include "httpkit/tls_library.h"

using namespace vesk::httpkit;
using vesk::httpkit::Clock;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened gives an empty string, not an error, so a wrong path shows up only
// later, as an empty PEM or a failed comparison.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes it: the
// text can be read back as soon as this returns. Earlier content is replaced.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A time as the openssl tool prints it with -dateopt iso_8601.
std::string isoUtc(std::int64_t seconds) {
    // For example, 0 becomes "1970-01-01 00:00:00Z": 20 characters and the terminator, well within
    // the 32 bytes below.
    const std::time_t t = seconds;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &utc);
    return text;
}

// Certificates made once for all tests with the openssl tool, in a
// temporary folder: a self-signed ECDSA P-256 and RSA 2048 server
// certificate for "localhost", a client CA, a client certificate it signed,
// and one it did not.
class TlsFilesFixture : public ::testing::Test {
protected:
    // GoogleTest calls this once, before the suite's first test, so the slow RSA key generation is
    // not repeated for each test.
    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vesk-tls-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Set before the script runs, so that the folder is removed at the end even when the
        // script fails halfway.
        dir_ = pattern;
        const std::string d = dir_;
        // -nodes leaves the keys unencrypted, so nothing asks for a passphrase. The subjectAltName
        // is the name that runClient checks for.
        const std::string selfSigned = " -x509 -days 2 -nodes -subj /CN=localhost -addext subjectAltName=DNS:localhost";
        // The whole script is put between single quotes for sh -c, so no part of it may contain
        // one. With set -e the first failing command ends it, and from the exec on, error output
        // goes to openssl.log, which the assertion below prints.
        const std::string script =
            "set -e; cd " + d + "; exec 2>openssl.log;"
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout ec.key -out ec.crt" + selfSigned + ";"
            "openssl req -newkey rsa:2048 -keyout rsa.key -out rsa.crt" + selfSigned + ";"
            // Keys of other certificates of the same kinds.
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout ec2.key -out ec2.crt" + selfSigned + ";"
            "openssl req -newkey rsa:2048 -keyout rsa2.key -out rsa2.crt" + selfSigned + ";"
            "openssl req -x509 -days 2 -nodes -subj /CN=client-ca -newkey ec -pkeyopt ec_paramgen_curve:P-256"
            " -keyout ca.key -out ca.crt;"
            "openssl req -new -nodes -subj /CN=dashboard -newkey ec -pkeyopt ec_paramgen_curve:P-256"
            " -keyout client.key -out client.csr;"
            // A version 3 certificate, as client certificates are (the
            // static builds' library refuses version 1).
            "echo extendedKeyUsage=clientAuth >client.ext;"
            "openssl x509 -req -days 2 -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
            " -extfile client.ext -out client.crt;"
            "echo not a certificate >garbage.pem;"
            "mkdir folder";
        ASSERT_EQ(std::system(("sh -c '" + script + "'").c_str()), 0) << readText(d + "/openssl.log");
    }
    static void TearDownTestSuite() {
        // An empty dir_ means that mkdtemp failed and there is no folder to remove.
        if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    }
    // Only joins the names; the file need not exist. Some tests ask for missing.pem just because
    // nothing creates it.
    static std::string path(const std::string& name) { return dir_ + "/" + name; }

    // Static because the suite's set-up runs without a test object, while GoogleTest makes a new
    // fixture object for each test.
    static std::string dir_;
};
std::string TlsFilesFixture::dir_;

// ASSERT macros return without a value and cannot be used here, so a failure is recorded and null
// returned. Callers must assert the pointer before they use it.
std::unique_ptr<TlsContext> loadOrFail(const TlsFiles& files) {
    auto loaded = TlsContext::load(files);
    if (!loaded) {
        ADD_FAILURE() << loaded.error().text;
        return nullptr;
    }
    return std::move(loaded).value();
}

// The other end of a socket pair as a TLS client on the library's client
// side, verifying the server's chain against `trusted` and its name.
struct ClientSetup {
    // For the self-signed server certificates this is the server's own certificate, which acts as
    // its own root.
    std::string trusted;            // PEM file
    std::string certificate, key;   // the client's own, if any
    // Compared only with 2, which holds the client to TLS 1.2; with another value the two sides
    // negotiate the version.
    int maxVersion = 3;             // of TLS 1.x
};

// `connected` means more than a finished handshake: it is set only once the whole expected reply
// has arrived. `version` stays empty if the handshake fails on the client's side.
struct ClientOutcome {
    bool connected = false;
    std::string received;
    std::string version;
};

// The library's own send, but without SIGPIPE when the server has closed
// (wolfSSL_set_fd makes the context a pointer to the descriptor).
int sendWithoutSignal(WOLFSSL*, char* buf, int size, void* ctx) {
    // May send less than asked; the count goes back to the library, which then offers the rest.
    ssize_t n = ::send(*static_cast<int*>(ctx), buf, std::size_t(size), MSG_NOSIGNAL);
    if (n >= 0) return int(n);
    return errno == EPIPE ? WOLFSSL_CBIO_ERR_CONN_CLOSE : WOLFSSL_CBIO_ERR_GENERAL;
}

// Blocks until the exchange ends, so it needs a thread of its own beside the server's. It borrows
// fd: it shuts the connection down but leaves closing to the SocketPair. Failures are not asserted
// here but show in the returned outcome.
ClientOutcome runClient(int fd, const ClientSetup& setup, const std::string& send, std::size_t receiveSize) {
    ClientOutcome out;
    WOLFSSL_CTX* ctx = wolfSSL_CTX_new(setup.maxVersion == 2 ? wolfTLSv1_2_client_method() : wolfSSLv23_client_method());
    if (!ctx) return out;
    // Set on the context before wolfSSL_new, because a session takes over its context's callbacks
    // when it is created.
    wolfSSL_CTX_SetIOSend(ctx, sendWithoutSignal);
    const std::string trusted = readText(setup.trusted);
    wolfSSL_CTX_load_verify_buffer(ctx, reinterpret_cast<const unsigned char*>(trusted.data()), long(trusted.size()),
                                   WOLFSSL_FILETYPE_PEM);
    // With peer verification on, a chain that does not lead to `trusted` makes wolfSSL_connect
    // fail.
    wolfSSL_CTX_set_verify(ctx, WOLFSSL_VERIFY_PEER, nullptr);
    // Without a certificate the client has none to present, which is the case the client CA test
    // needs refused.
    if (!setup.certificate.empty()) {
        const std::string cert = readText(setup.certificate), key = readText(setup.key);
        wolfSSL_CTX_use_certificate_chain_buffer_format(ctx, reinterpret_cast<const unsigned char*>(cert.data()),
                                                        long(cert.size()), WOLFSSL_FILETYPE_PEM);
        wolfSSL_CTX_use_PrivateKey_buffer(ctx, reinterpret_cast<const unsigned char*>(key.data()), long(key.size()),
                                          WOLFSSL_FILETYPE_PEM);
    }
    WOLFSSL* ssl = wolfSSL_new(ctx);
    wolfSSL_set_fd(ssl, fd);
    // The name is compared during the handshake, so it has to be set before wolfSSL_connect.
    wolfSSL_check_domain_name(ssl, "localhost");
    if (wolfSSL_connect(ssl) == WOLFSSL_SUCCESS) {
        out.version = wolfSSL_get_version(ssl);
        // TLS 1.3 tells a refused client certificate only on the next read.
        if (wolfSSL_write(ssl, send.data(), int(send.size())) == int(send.size())) {
            char buf[16384];
            // One read returns at most one buffer of 16384 bytes, so an answer of 300000 bytes
            // takes at least 19 rounds.
            while (out.received.size() < receiveSize) {
                int n = wolfSSL_read(ssl, buf, sizeof buf);
                // Covers both an orderly close and an error. Either way `received` is left short
                // and `connected` stays false.
                if (n <= 0) break;
                out.received.append(buf, std::size_t(n));
            }
            out.connected = out.received.size() == receiveSize;
        }
        wolfSSL_shutdown(ssl);
    }
    // Neither of these calls closes the descriptor. The shutdown after them is what ends the
    // stream for a server that is still reading.
    wolfSSL_free(ssl);
    wolfSSL_CTX_free(ctx);
    ::shutdown(fd, SHUT_RDWR);
#ifdef FP_ECC
    wc_ecc_fp_free();  // this thread's cache of ECC points, which ends with it
#endif
    return out;
}

// Owns both descriptors. Tests declare it before the std::async future, so it is destroyed after
// it: the future's destructor waits for the thread, and the client never works on a closed
// descriptor.
struct SocketPair {
    // A Unix stream pair needs no port and no listener. A constructor cannot use ASSERT, hence
    // EXPECT.
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int server() const { return fds[0]; }
    int client() const { return fds[1]; }
    int fds[2];
};

// The server's side of one exchange: the handshake, the client's message
// read whole, then `answer` written; the handshake's outcome.
TlsConnection::Handshake serveOnce(const TlsContext& context, int fd, std::size_t requestSize,
                                   const std::string& answer, std::string* request = nullptr) {
    TlsConnection connection(context, fd);
    // Worked out once, so the handshake, the reads and the write share the same 30 seconds.
    const auto deadline = Clock::now() + 30s;  // a bound for a broken test, not a measure
    const auto outcome = connection.handshake(deadline);
    // After a failed handshake nothing is read or written, and *request keeps what it held.
    if (outcome != TlsConnection::Handshake::done) return outcome;
    DeadlineStream stream(connection);
    stream.setDeadline(deadline);
    std::string got;
    char buf[4096];
    boost::system::error_code ec;
    // A stream may deliver the request in pieces. An error or the deadline ends the loop early,
    // and the short text then fails the caller's comparison.
    while (got.size() < requestSize) {
        std::size_t n = stream.read_some(boost::asio::buffer(buf), ec);
        if (ec) break;
        got.append(buf, n);
    }
    if (request) *request = got;
    boost::asio::write(stream, boost::asio::buffer(answer), ec);
    EXPECT_FALSE(ec) << ec.message();
    connection.shutdown();
    return outcome;
}

// Crosses both key types with both protocol versions. The client's limit alone picks the version,
// as the server is loaded the same way for each.
TEST_F(TlsFilesFixture, HandshakeAndRoundTripWithEachCertificateAndVersion) {
    struct Row {
        const char* name;
        const char* certificate;
        const char* key;
        int maxVersion;
        const char* wantVersion;
    };
    const Row rows[] = {
        {"ECDSA, TLS 1.3", "ec.crt", "ec.key", 3, "TLSv1.3"},
        {"ECDSA, TLS 1.2", "ec.crt", "ec.key", 2, "TLSv1.2"},
        {"RSA, TLS 1.3", "rsa.crt", "rsa.key", 3, "TLSv1.3"},
        {"RSA, TLS 1.2", "rsa.crt", "rsa.key", 2, "TLSv1.2"},
    };
    // Larger than a record and than a socket pair's buffer: writes wait.
    std::string answer(300000, '\0');
    // A repeating alphabet makes misplaced data visible: 16384 % 26 is 4, so two neighbouring
    // blocks of that size start four letters apart and could not be swapped unnoticed.
    for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = char('a' + i % 26);
    const std::string request = "GET /stat HTTP/1.1\r\nHost: localhost\r\n\r\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The empty third path means no client CA, so clients need no certificate.
        auto context = loadOrFail({path(row.certificate), path(row.key), ""});
        ASSERT_TRUE(context);
        SocketPair pair;
        // Started before serveOnce because each side of a handshake waits for the other; on one
        // thread they would block. The request and the setup are copied into the task.
        auto client = std::async(std::launch::async, runClient, pair.client(),
                                 ClientSetup{path(row.certificate), "", "", row.maxVersion}, request, answer.size());
        std::string got;
        EXPECT_EQ(serveOnce(*context, pair.server(), request.size(), answer, &got), TlsConnection::Handshake::done);
        const ClientOutcome out = client.get();
        EXPECT_TRUE(out.connected);
        EXPECT_EQ(out.version, row.wantVersion);
        EXPECT_EQ(got, request);
        // Compared inside EXPECT_TRUE so that a mismatch prints a byte count and not two texts of
        // 300000 characters.
        EXPECT_TRUE(out.received == answer) << out.received.size() << " bytes received";
    }
}

// Each row spoils one file of a set that otherwise loads. Failures to open and failures to parse
// are worded differently, and the rows fix both wordings for each role. Keys of the same kind but
// from another certificate show that the key itself is compared, not just its type.
TEST_F(TlsFilesFixture, StartupErrorsNameTheFileAndTheReason) {
    struct Row {
        const char* name;
        TlsFiles files;
        std::string want;
    };
    const std::string ec = path("ec.crt"), ecKey = path("ec.key"), rsaKey = path("rsa.key");
    const std::string missing = path("missing.pem"), garbage = path("garbage.pem"), folder = path("folder");
    const Row rows[] = {
        {"certificate missing", {missing, ecKey, ""},
         "TLS certificate: open " + missing + ": no such file or directory"},
        {"certificate a folder", {folder, ecKey, ""}, "TLS certificate: " + folder + ": not a regular file"},
        {"key missing", {ec, missing, ""}, "TLS key: open " + missing + ": no such file or directory"},
        {"certificate unparsable", {garbage, ecKey, ""},
         "TLS certificate " + garbage + ": no PEM certificate that can be parsed"},
        {"key unparsable", {ec, garbage, ""}, "TLS key " + garbage + ": no PEM private key that can be parsed"},
        {"key is a certificate", {ec, ec, ""}, "TLS key " + ec + ": no PEM private key that can be parsed"},
        {"key of another certificate", {ec, rsaKey, ""},
         "TLS key " + rsaKey + ": does not match the certificate " + ec},
        {"ECDSA P-256 key of another certificate", {ec, path("ec2.key"), ""},
         "TLS key " + path("ec2.key") + ": does not match the certificate " + ec},
        {"RSA key of another certificate", {path("rsa.crt"), path("rsa2.key"), ""},
         "TLS key " + path("rsa2.key") + ": does not match the certificate " + path("rsa.crt")},
        {"client CA missing", {ec, ecKey, missing}, "TLS client CA: open " + missing + ": no such file or directory"},
        {"client CA unparsable", {ec, ecKey, garbage},
         "TLS client CA " + garbage + ": no PEM certificate that can be parsed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto loaded = TlsContext::load(row.files);
        // Asserted first, since there is an error to look at only if the load failed.
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().text, row.want);
    }
}

// The bytes are in the socket's buffer before the handshake starts, so one thread is enough. The
// first byte already decides for plain HTTP: a lone "P" gives the same outcome as a full request.
TEST_F(TlsFilesFixture, FirstBytesTellPlainHttpFromOtherFailures) {
    struct Row {
        const char* name;
        std::string sent;
        bool closeAfter;
        TlsConnection::Handshake want;
    };
    // The raw records are a five-byte header (type, version, length 5) and five bytes of body.
    // Their size, 10, is passed explicitly because the header holds a zero byte that would end a C
    // string. Type 0x16 is a handshake, 0x17 application data.
    const Row rows[] = {
        {"an HTTP request", "GET /stat HTTP/1.1\r\nHost: x\r\n\r\n", false, TlsConnection::Handshake::plainHttp},
        {"one letter so far", "P", false, TlsConnection::Handshake::plainHttp},
        {"a record that is no handshake", std::string("\x17\x03\x03\x00\x05hello", 10), false,
         TlsConnection::Handshake::failed},
        // Its step is never run: no arithmetic for a client that has gone.
        {"a handshake record, then closed", std::string("\x16\x03\x01\x00\x05hello", 10), true,
         TlsConnection::Handshake::closed},
        {"closed at once", "", true, TlsConnection::Handshake::closed},
    };
    auto context = loadOrFail({path("ec.crt"), path("ec.key"), ""});
    ASSERT_TRUE(context);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SocketPair pair;
        ASSERT_EQ(::write(pair.client(), row.sent.data(), row.sent.size()), ssize_t(row.sent.size()));
        // Closes only the sending direction: the server first gets the bytes already written, then
        // the end of the stream.
        if (row.closeAfter) ::shutdown(pair.client(), SHUT_WR);
        TlsConnection connection(*context, pair.server());
        EXPECT_EQ(connection.handshake(Clock::now() + 30s), row.want);
    }
}

// The client's end stays open and silent, so neither data nor an end of stream can finish the
// handshake; only the deadline can. In the second row, three of the five header bytes have come,
// which is too few to go on with.
TEST_F(TlsFilesFixture, StalledHandshakeEndsAtTheDeadline) {
    struct Row {
        const char* name;
        std::string sent;
    };
    const Row rows[] = {
        {"nothing sent", ""},
        {"half a record header", std::string("\x16\x03\x01", 3)},
    };
    auto context = loadOrFail({path("ec.crt"), path("ec.key"), ""});
    ASSERT_TRUE(context);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SocketPair pair;
        ASSERT_EQ(::write(pair.client(), row.sent.data(), row.sent.size()), ssize_t(row.sent.size()));
        TlsConnection connection(*context, pair.server());
        EXPECT_EQ(connection.handshake(Clock::now() + 100ms), TlsConnection::Handshake::timedOut);
    }
}

// The server asks for client certificates here, and each kind of client is tried under both
// versions, because a refusal reaches the client at a different point in each.
TEST_F(TlsFilesFixture, ClientCaAdmitsOnlyClientsWithACertificateItSigned) {
    struct Row {
        const char* name;
        const char* certificate;
        const char* key;
        bool wantAdmitted;
    };
    // An empty name stands for no certificate. The self-signed one is well formed with a matching
    // key, so it is refused only for want of the CA's signature.
    const Row rows[] = {
        {"signed by the CA", "client.crt", "client.key", true},
        {"no certificate", "", "", false},
        {"self-signed", "ec.crt", "ec.key", false},
    };
    auto context = loadOrFail({path("rsa.crt"), path("rsa.key"), path("ca.crt")});
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->requiresClientCertificate());
    for (const Row& row : rows) {
        for (int maxVersion : {2, 3}) {
            SCOPED_TRACE(std::string(row.name) + ", TLS 1." + std::to_string(maxVersion));
            SocketPair pair;
            // An empty name must stay empty: path("") would give the folder's own name, and
            // runClient would take that for a certificate to load.
            const std::string cert = *row.certificate ? path(row.certificate) : "";
            const std::string key = *row.key ? path(row.key) : "";
            auto client = std::async(std::launch::async, runClient, pair.client(),
                                     ClientSetup{path("rsa.crt"), cert, key, maxVersion}, "ping", 4);
            const auto outcome = serveOnce(*context, pair.server(), 4, "pong");
            EXPECT_EQ(outcome == TlsConnection::Handshake::done, row.wantAdmitted);
            // A refused client may still be waiting for data. Ending the stream from the server's
            // end lets it return; without that, client.get() below could wait for good.
            if (!row.wantAdmitted) ::shutdown(pair.server(), SHUT_RDWR);
            EXPECT_EQ(client.get().connected, row.wantAdmitted);
        }
    }
}

TEST_F(TlsFilesFixture, TheServerCertificatesDatesAreRead) {
    for (const char* name : {"ec.crt", "rsa.crt"}) {
        SCOPED_TRACE(name);
        // Drops the four characters of ".crt" to find the key: "rsa.crt" has 7, so the first 3 are
        // kept and "rsa.key" results.
        auto context = loadOrFail({path(name), path(std::string(name, std::strlen(name) - 4) + ".key"), ""});
        ASSERT_TRUE(context);
        ASSERT_TRUE(context->certificateDates());
        const auto& dates = *context->certificateDates();
        // The openssl tool reads the clock once per date, so the span may be
        // a second past two days: compare with the dates as it reads them.
        const std::string datesFile = path(std::string(name) + ".dates");
        ASSERT_EQ(std::system(("openssl x509 -noout -startdate -enddate -dateopt iso_8601 -in " + path(name) +
                               " >" + datesFile).c_str()),
                  0);
        EXPECT_EQ(readText(datesFile), "notBefore=" + isoUtc(dates.notBefore) + "\nnotAfter=" +
                                           isoUtc(dates.notAfter) + "\n");
        // Two days are 172800 seconds; one second either way is allowed.
        EXPECT_NEAR(double(dates.notAfter - dates.notBefore), 2 * 86400, 1);  // -days 2
        const std::int64_t now = std::time(nullptr);
        // The certificate may have been made within this very second, so equality is accepted
        // here.
        EXPECT_LE(dates.notBefore, now);
        EXPECT_GT(dates.notAfter, now);
    }
}

// The bit for others (04) is reported whatever the group, while the group's bit (040) counts only
// if the file belongs to a group other than the process's own.
TEST_F(TlsFilesFixture, KeyReadableByOtherUsersIsReported) {
    struct Row {
        mode_t mode;
        bool want;
    };
    // The file's group is the agent's own here: its members are the agent.
    const Row rows[] = {{0600, false}, {0400, false}, {0640, false}, {0604, true}, {0644, true}};
    const std::string key = path("mode.key");
    // Works on a copy, so that changing its mode leaves ec.key as the other tests expect it.
    writeText(key, readText(path("ec.key")));
    for (const Row& row : rows) {
        // The mode is printed in decimal: 0644 appears as 420 in a failure's trace.
        SCOPED_TRACE(row.mode);
        ASSERT_EQ(::chmod(key.c_str(), row.mode), 0);
        EXPECT_EQ(readableByOthers(key), row.want);
    }
    // A file that is not there gives false, not an error.
    EXPECT_FALSE(readableByOthers(path("missing.pem")));
    // A group of other users may read it: reported (only root can hand the
    // file to another group).
    if (::chown(key.c_str(), uid_t(-1), ::getegid() + 1) == 0) {
        // The same mode gave false in the table above; only the file's group has changed since.
        ASSERT_EQ(::chmod(key.c_str(), 0640), 0);
        EXPECT_TRUE(readableByOthers(key));
        ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
        EXPECT_FALSE(readableByOthers(key));
    }
}

}  // namespace

TEST_F(TlsFilesFixture, HandshakesLeaveNoEccPointsBehind) {
    // A library build that keeps precomputed ECC points per thread (Debian's)
    // loses them with each thread that ends without freeing them: pool
    // threads come and go, so an agent serving HTTPS would grow for good.
    // The handshakes' stepping thread keeps them for its linger, then lets
    // go of them.
    auto library = tlsLibrary();
    ASSERT_TRUE(library.ok());
    // The function is null when the library has no such cache, and then there is nothing to
    // measure.
    if (!library.value()->freeThreadEccCache) GTEST_SKIP() << "this build of the library keeps no such cache";
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "heap figures of glibc's allocator needed (under AddressSanitizer its leak check covers this)";
#else
    // The second argument is the linger, kept at 100 ms so that the waits below can be short.
    auto loaded = TlsContext::load({path("ec.crt"), path("ec.key"), ""}, 100ms);
    ASSERT_TRUE(loaded) << loaded.error().text;
    auto context = std::move(loaded.value());
    const std::string request = "GET /stat HTTP/1.1\r\nHost: localhost\r\n\r\n", answer = "answer";
    // Client and server each get a fresh thread that ends with the exchange, so whatever they
    // leave per thread adds up from call to call.
    auto exchangeOnNewThreads = [&] {
        SocketPair pair;
        auto client = std::async(std::launch::async, runClient, pair.client(),
                                 ClientSetup{path("ec.crt"), "", "", 3}, request, answer.size());
        auto server = std::async(std::launch::async, [&] {
            return serveOnce(*context, pair.server(), request.size(), answer);
        });
        EXPECT_EQ(server.get(), TlsConnection::Handshake::done);
        EXPECT_TRUE(client.get().connected);
    };
    // Waits five times the 100 ms linger, so that the stepping thread has had time to let go, then
    // reads the bytes in use from the allocator.
    auto afterLinger = [] {
        std::this_thread::sleep_for(500ms);
        return ::mallinfo2().uordblks;
    };
    exchangeOnNewThreads();  // the library's and the allocator's own first allocations
    const std::size_t before = afterLinger();
    // At the 1.6 MiB per thread named below, even one thread for each of the 16 rounds would leave
    // about 25 MiB, far above the 512 KiB allowed.
    for (int i = 0; i < 16; ++i) exchangeOnNewThreads();
    const std::size_t after = afterLinger();
    // Without the release each ended thread left about 1.6 MiB behind.
    EXPECT_LT(after, before + 512 * 1024) << before << " -> " << after << " bytes in use";
#endif
}
