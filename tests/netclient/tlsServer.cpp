#include "tlsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace nettest {

namespace {

// Runs `write` into a memory BIO and copies its bytes out; any result other than 1 from `write`
// throws.
std::string Pem(const std::function<int(BIO*)>& write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || write(bio.get()) != 1) throw std::runtime_error("PEM writing failed");
    char* data = nullptr;
    // The pointer is into the BIO's own buffer, so it is copied into the string before the BIO is
    // freed.
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

void AddExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject here, as it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || X509_add_ext(cert, ext, -1) != 1) throw std::runtime_error("certificate extension failed");
    X509_EXTENSION_free(ext);
}

}  // namespace

Certificate MakeCertificate(const std::string& organisation) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("key or certificate not made");
    // X.509 versions count from 0, so 2 means version 3, which extensions need.
    X509_set_version(cert.get(), 2);
    // The mask keeps the serial within 31 bits, so it is never negative.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::hash<std::string>{}(organisation) & 0x7FFFFFFF));
    // Valid from one day before now to 30 days after.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(organisation.c_str()),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // The issuer is the subject, which makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    // CA:TRUE and keyCertSign let a client take this certificate as its own root.
    AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("certificate not signed");
    Certificate out;
    out.cert = Pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
    out.key = Pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return out;
}

TlsServer::TlsServer(const Certificate& certificate, Handler handler) : handler_(std::move(handler)) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) throw std::runtime_error("SSL_CTX_new failed");
    context_ = ctx;
    // A length of -1 reads up to the terminating NUL, which std::string data() provides.
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_mem_buf(certificate.cert.data(), -1), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(certificate.key.data(), -1), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr),
                                                      X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!cert || !key || SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1)
        throw std::runtime_error("the certificate does not load");

    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // The zeroed port asks the kernel for a free one; getsockname then reads that port back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("the TLS server cannot listen");
    port_ = ntohs(a.sin_port);
    // Started last, once every member the thread reads is set.
    thread_ = std::thread([this] { Run(); });
}

TlsServer::~TlsServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::vector<std::string> TlsServer::requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

void TlsServer::Run() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms timeout bounds how long the destructor waits for stop_ to be seen.
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ++connections_;
        // A client that stops talking cannot hold the server.
        timeval t{10, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof(t));
        ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof(t));
        // Connections are served one after another; others wait in the backlog of 16.
        Serve(c);
        ::close(c);
    }
}

void TlsServer::Serve(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    if (!ssl) return;
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        std::string head;
        char buf[1024];
        // Reads until the blank line or 64 KiB; a head without a blank line gets no answer.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, static_cast<size_t>(n));
        }
        if (head.find("\r\n\r\n") != std::string::npos) {
            // Cuts the head before the blank line, dropping any body bytes read with it.
            head.resize(head.find("\r\n\r\n"));
            {
                std::lock_guard<std::mutex> g(mu_);
                requests_.push_back(head);
            }
            std::string answer = handler_(head);
            size_t off = 0;
            while (off < answer.size()) {
                // Writes at most 1 MiB at a time, so the length fits an int.
                int n = SSL_write(ssl, answer.data() + off, static_cast<int>(std::min<size_t>(answer.size() - off, 1 << 20)));
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
}

}  // namespace nettest
