// The HTTP client against HTTPS servers on 127.0.0.1 whose certificates are
// made for the test run: verification stays on, so a certificate that no
// trusted authority signed, or that names another host, fails the request.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "http/http_client.h"
#include "support/async.h"

namespace sarvel {
namespace {

using asio::ip::tcp;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

Key make_key() { return Key(EVP_EC_gen("P-256")); }

// A certificate for `key` with the X.509v3 `extensions` (name, value), signed
// by `issuer` with `issuer_key`, or self-signed when `issuer` is null.
Certificate make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                             const std::vector<std::pair<const char*, const char*>>& extensions) {
  static std::atomic<long> serial{1};
  Certificate certificate(X509_new());
  X509* cert = certificate.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
  for (const auto& [extension_name, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_nconf(nullptr, &context, extension_name, value);
    EXPECT_NE(extension, nullptr) << extension_name;
    if (extension == nullptr) continue;
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  EXPECT_GT(X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()), 0);
  return certificate;
}

std::string read_bio(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(X509* certificate) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), certificate);
  return read_bio(bio.get());
}

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return read_bio(bio.get());
}

struct ServerIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

// A certificate authority of the test's own, and server identities.
class TestAuthority {
 public:
  TestAuthority()
      : key_(make_key()),
        certificate_(make_certificate(key_.get(), "sarvel test CA", nullptr, nullptr,
                                      {{"basicConstraints", "critical,CA:TRUE"},
                                       {"keyUsage", "critical,keyCertSign,cRLSign"},
                                       {"subjectKeyIdentifier", "hash"}})) {}

  std::string certificate_pem() const { return pem_of(certificate_.get()); }

  // A server certificate for `alt_name` (e.g. "IP:127.0.0.1") signed by this
  // authority.
  ServerIdentity issue(const char* alt_name) const {
    Key key = make_key();
    Certificate certificate = make_certificate(key.get(), "sarvel test server", certificate_.get(), key_.get(),
                                               {{"basicConstraints", "critical,CA:FALSE"},
                                                {"keyUsage", "critical,digitalSignature"},
                                                {"extendedKeyUsage", "serverAuth"},
                                                {"subjectAltName", alt_name},
                                                {"authorityKeyIdentifier", "keyid:always"}});
    return {pem_of(certificate.get()), pem_of(key.get())};
  }

  // A certificate for 127.0.0.1 that signs itself.
  static ServerIdentity self_signed() {
    Key key = make_key();
    Certificate certificate = make_certificate(key.get(), "127.0.0.1", nullptr, nullptr,
                                               {{"basicConstraints", "critical,CA:FALSE"},
                                                {"extendedKeyUsage", "serverAuth"},
                                                {"subjectAltName", "IP:127.0.0.1"}});
    return {pem_of(certificate.get()), pem_of(key.get())};
  }

 private:
  Key key_;
  Certificate certificate_;
};

// An HTTPS server on 127.0.0.1 that answers every request with status 200
// and the body "secure". Serves on a thread of its own until destroyed.
class TlsServer {
 public:
  explicit TlsServer(const ServerIdentity& identity) {
    tls_.use_certificate_chain(asio::buffer(identity.certificate_pem));
    tls_.use_private_key(asio::buffer(identity.key_pem), asio::ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    acceptor_.listen();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsServer() {
    io_.stop();
    thread_.join();
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(kTuple);
      if (error) co_return;
      asio::co_spawn(io_, serve(asio::ssl::stream<tcp::socket>(std::move(socket), tls_)), asio::detached);
    }
  }

  // A failed handshake (the client refused the certificate) ends the
  // connection quietly.
  static asio::awaitable<void> serve(asio::ssl::stream<tcp::socket> stream) {
    auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    if (handshake_error) co_return;
    asio::streambuf head;
    auto [read_error, head_size] = co_await asio::async_read_until(stream, head, "\r\n\r\n", kTuple);
    if (read_error) co_return;
    static const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure";
    co_await asio::async_write(stream, asio::buffer(kReply), kTuple);
    co_await stream.async_shutdown(kTuple);
  }

  // Declared first so that it outlives the connections destroyed with io_.
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

// A file removed when the test ends.
class TempFile {
 public:
  explicit TempFile(const std::string& content)
      : path_(std::filesystem::temp_directory_path() /
              ("sarvel-test-ca-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".pem")) {
    std::ofstream(path_) << content;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  static inline std::atomic<int> counter_{0};
  std::filesystem::path path_;
};

TEST(HttpClientTls, VerifiesTheServerCertificateAndItsName) {
  const TestAuthority authority;
  const TempFile ca_file(authority.certificate_pem());
  TlsServer self_signed(TestAuthority::self_signed());
  TlsServer signed_by_ca(authority.issue("IP:127.0.0.1"));
  TlsServer other_name(authority.issue("IP:127.0.0.2"));

  const struct {
    const char* name;
    const TlsServer& server;
    bool trust_test_ca;
    bool want_ok;
  } cases[] = {
      {"self-signed, system trust store", self_signed, false, false},
      {"self-signed, test CA", self_signed, true, false},
      {"signed by the test CA, system trust store", signed_by_ca, false, false},
      {"signed by the test CA, test CA", signed_by_ca, true, true},
      {"another host's certificate, test CA", other_name, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::HttpClientOptions options;
    if (c.trust_test_ca) options.ca_file = ca_file.path();
    auto client = http::HttpClient::create(testing::test_runtime().executor(), options);
    ASSERT_TRUE(client.ok());
    http::HttpRequest request;
    request.url = c.server.url("/secure");
    auto response = testing::run_async([&]() { return (*client)->send(std::move(request)); });
    if (c.want_ok) {
      ASSERT_TRUE(response.ok()) << response.error().text() << ": " << response.error().detail();
      EXPECT_EQ(response->status, 200u);
      EXPECT_EQ(response->body, "secure");
      EXPECT_FALSE(response->body_error.has_value());
    } else {
      ASSERT_FALSE(response.ok()) << response->body;
      EXPECT_EQ(response.error().kind(), http::HttpErrorKind::Request);
      EXPECT_EQ(response.error().text(), "error sending request for url (" + c.server.url("/secure") + ")");
    }
  }
}

}  // namespace
}  // namespace sarvel
