// An HTTPS server on loopback for the tests, on OpenSSL: a certificate for 127.0.0.1 made at
// run time (so none that is committed can expire), and a server that answers each request
// with the bytes its handler gives.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

// A self-signed certificate for the address 127.0.0.1 and its private key, as PEM texts.
struct Certificate {
    std::string cert, key;
};
Certificate MakeCertificate(const std::string& organisation);

class TlsServer {
public:
    // Gets the request's head (up to the blank line) and returns the whole answer.
    using Handler = std::function<std::string(const std::string& head)>;
    TlsServer(const Certificate& certificate, Handler handler);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    // Connections taken, and the request heads read over a finished handshake.
    int connections() const { return connections_.load(); }
    std::vector<std::string> requests();

private:
    void Run();
    void Serve(int fd);

    void* context_ = nullptr;  // SSL_CTX
    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mu_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace nettest
