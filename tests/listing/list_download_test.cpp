// Lists downloaded from web addresses: a local HTTP origin and a local HTTPS origin with a
// certificate of an authority made here, each failure with its message and the list untouched,
// and the refresh mode that appends only what the list lacks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "listing/list_download.h"
#include "state/proxy_kinds.h"
#include "state/proxy_list.h"
#include "support/http_server.h"
#include "support/proxy_records.h"
#include "support/temp_dir.h"

namespace {

// Builds one string of the whole list in order, each record as "host:port " or, when disabled,
// "host:port(off) ". A test can then check both which records are present and their order with a
// single equality.
std::string Endpoints() {
    std::string text;
    for (const ProxyRecord& record : CopyProxyList()) {
        text +=
            std::string(record.host) + ":" + std::to_string(record.port) + (record.enabled ? " " : "(off) ");
    }
    return text;
}

// Joins a raw HTTP head and body with the blank line that ends the headers. The origin can then
// send status lines and Content-Length values that HttpServer::Response would not produce,
// including lengths that disagree with the body.
std::string Raw(const std::string& head, const std::string& body) {
    return head + "\r\n\r\n" + body;
}

class ListDownloadTest : public ::testing::Test {
protected:
    // ImportFromAddress and TlsOrigin use Qt networking, which needs a QCoreApplication for the
    // whole suite. argc and argv are static because QCoreApplication keeps references to them for
    // as long as it lives.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "list_download_test";
        static char* argv[] = {name, nullptr};
        application_ = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete application_;
        application_ = nullptr;
    }
    void SetUp() override { InstallProxyList({MakeProxyRecord("9.9.9.9", 9999)}); }

    static QCoreApplication* application_;
};
QCoreApplication* ListDownloadTest::application_ = nullptr;

// The comment line is counted as skipped, and the plain endpoint and the socks5 URL with
// credentials are added. That gives added 2 and skipped 1, and the string's size is the expected
// progress total.
const std::string kList = "# a public list\n1.2.3.4:8080\nsocks5://u:p@5.6.7.8:1080\n";

TEST_F(ListDownloadTest, HttpAnswersEndInTheListOrInAMessage) {
    // Routes by the request line. Each path is matched with its trailing space, so it matches the
    // path token before the HTTP version and not a longer path that begins the same way.
    HttpServer origin("127.0.0.1", [](const HttpRequest& request) -> std::string {
        const std::string& line = request.requestLine;
        if (line.find("/list.txt ") != std::string::npos) {
            return HttpServer::Response(kList);
        }
        if (line.find("/moved ") != std::string::npos) {
            // The relative Location must be resolved against the same origin, since the expected
            // outcome is a full import.
            return Raw("HTTP/1.0 302 Found\r\nLocation: /list.txt\r\nContent-Length: 0", "");
        }
        if (line.find("/loop ") != std::string::npos) {
            // Redirects to itself with no end, so the download has to give up after its redirect
            // limit.
            return Raw("HTTP/1.0 302 Found\r\nLocation: /loop\r\nContent-Length: 0", "");
        }
        if (line.find("/cut ") != std::string::npos) {
            return Raw("HTTP/1.0 200 OK\r\nContent-Length: 200", "1.2.3.4:8080\n5.6.7.");
        }
        if (line.find("/huge ") != std::string::npos) {
            // The body is tiny, but the announced length is far over the limit. TooLarge here
            // shows the length header alone is enough to refuse.
            return Raw("HTTP/1.0 200 OK\r\nContent-Length: 900000000000", "1.2.3.4:8080\n");
        }
        if (line.find("/long ") != std::string::npos) {  // no length: the body ends with the connection
            std::string body;
            for (int i = 0; i < 100; ++i) {
                body += "10.0.0." + std::to_string(i) + ":80\n";
            }
            return Raw("HTTP/1.0 200 OK", body);
        }
        // Any other path, such as /missing.txt, gets a 404.
        return HttpServer::Response("no such list", 404);
    });
    DownloadLimits small;
    small.maxBytes = 1000;
    const struct {
        std::string path;
        DownloadStatus status;
        std::string message;  // a piece of it
        DownloadLimits limits;
    } cases[] = {
        {"/list.txt", DownloadStatus::Done, "", {}},
        {"/moved", DownloadStatus::Done, "", {}},
        {"/loop", DownloadStatus::Failed, "redirects more than 5 times", {}},
        {"/missing.txt", DownloadStatus::Failed, "the server answered 404", {}},
        {"/cut", DownloadStatus::Truncated, "the connection ended after 19 of 200 bytes", {}},
        {"/huge", DownloadStatus::TooLarge, "a list may have", {}},
        {"/long", DownloadStatus::TooLarge, "larger than the 1 MB a list may have", small},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // SetUp is called again because a Done case appends records, and the next case must start
        // from the single record.
        SetUp();
        int64_t progressed = 0;
        const DownloadOutcome outcome = ImportFromAddress(
            origin.Url(c.path.substr(1)), ImportMode::All,
            [&](int64_t received, int64_t) {
                // Keeps the last received count, so the test can check the final progress report.
                progressed = received;
                return true;
            },
            nullptr, c.limits);
        EXPECT_EQ(outcome.status, c.status) << outcome.message;
        if (c.status == DownloadStatus::Done) {
            EXPECT_EQ(outcome.import.added, 2);
            EXPECT_EQ(outcome.import.skipped, 1);  // the comment
            // The last progress report covers the whole body.
            EXPECT_EQ(progressed, static_cast<int64_t>(kList.size()));
            EXPECT_EQ(Endpoints(), "9.9.9.9:9999 1.2.3.4:8080 5.6.7.8:1080 ");
            EXPECT_EQ(ProxyAccessOf("5.6.7.8", 1080).kind, ProxyKind::Socks5);
        } else {
            // Every failure message starts with "Can't download ", then the address exactly as
            // given, then ": ".
            EXPECT_NE(outcome.message.find("Can't download " + origin.Url(c.path.substr(1)) + ": "),
                      std::string::npos)
                << outcome.message;
            EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
            // A failure of any kind leaves the list as it was.
            EXPECT_EQ(Endpoints(), "9.9.9.9:9999 ");
        }
    }
}

TEST_F(ListDownloadTest, UnreachableAndBadAddressesSayWhy) {
    // A server is opened and closed only to learn a port that nothing listens on anymore, so the
    // connection is refused.
    int freePort;
    {
        HttpServer gone("127.0.0.1", [](const HttpRequest&) { return std::string(); });
        freePort = gone.port();
    }
    const DownloadOutcome refused =
        ImportFromAddress("http://127.0.0.1:" + std::to_string(freePort) + "/list.txt", ImportMode::All);
    EXPECT_EQ(refused.status, DownloadStatus::Failed);
    EXPECT_NE(refused.message.find("Connection refused"), std::string::npos) << refused.message;

    // An empty host, an https address with an empty host, and a non-web scheme are all refused
    // before any connection is made.
    for (const std::string address : {"http://", "https:///list.txt", "ftp://127.0.0.1/list.txt"}) {
        const DownloadOutcome bad = ImportFromAddress(address, ImportMode::All);
        EXPECT_EQ(bad.status, DownloadStatus::BadAddress) << address;
        EXPECT_NE(bad.message.find("is not a web address"), std::string::npos) << bad.message;
    }
    EXPECT_EQ(Endpoints(), "9.9.9.9:9999 ");
}

TEST_F(ListDownloadTest, RefreshAppendsOnlyWhatTheListLacks) {
    ProxyRecord off = MakeProxyRecord("1.2.3.4", 8080);
    off.enabled = 0;
    InstallProxyList({off});
    HttpServer origin("127.0.0.1", [](const HttpRequest&) {
        return HttpServer::Response("1.2.3.4:8080\n7.7.7.7:80\n7.7.7.7:80\n7.7.7.7:81\n");
    });
    std::vector<std::string> added;
    // No progress callback is given. The added vector collects "host:port" for each record
    // appended.
    DownloadOutcome outcome = ImportFromAddress(origin.Url("list.txt"), ImportMode::OnlyNew, {}, &added);
    ASSERT_EQ(outcome.status, DownloadStatus::Done) << outcome.message;
    EXPECT_EQ(outcome.import.added, 2);
    EXPECT_EQ(added, (std::vector<std::string>{"7.7.7.7:80", "7.7.7.7:81"}));
    EXPECT_EQ(Endpoints(), "1.2.3.4:8080(off) 7.7.7.7:80 7.7.7.7:81 ");

    added.clear();
    // A second refresh of the same list finds nothing missing.
    outcome = ImportFromAddress(origin.Url("list.txt"), ImportMode::OnlyNew, {}, &added);
    EXPECT_EQ(outcome.import.added, 0);
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(Endpoints(), "1.2.3.4:8080(off) 7.7.7.7:80 7.7.7.7:81 ");
}

// A test authority and a certificate for 127.0.0.1 that it signed, made with the openssl program.
struct TestAuthority {
    // Holds the authority and server files, which are removed with the directory.
    TempDir dir;
    // True only if every openssl step exited with 0.
    bool made = false;
    TestAuthority() {
        const std::string d = dir.path();
        WriteFileText(dir.File("san.cnf"), "subjectAltName=IP:127.0.0.1\n");
        // Makes a self-signed authority, then a server key and request, then signs the request
        // with the authority and the SAN file. The steps are joined with &&, so the first failure
        // ends the chain.
        const std::string commands =
            "cd '" + d + "' && " +
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
            "-subj '/CN=Quillon test authority' && "
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
            "-days 2 -extfile san.cnf";
        // Output is discarded. Only the shell's exit status decides the made flag.
        made = std::system(("(" + commands + ") >/dev/null 2>&1").c_str()) == 0;
    }
};

// An HTTPS origin in this thread: the download's own event loop serves it.
class TlsOrigin {
public:
    // Loads the server's key and certificate. VerifyNone keeps the server from asking the client
    // for a certificate. The origin has no thread of its own, so it only answers while the
    // download runs an event loop.
    TlsOrigin(const TestAuthority& authority, std::string response) : response_(std::move(response)) {
        QFile key(QString::fromStdString(authority.dir.File("server.key")));
        key.open(QIODevice::ReadOnly);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(
            QSslCertificate::fromPath(QString::fromStdString(authority.dir.File("server.pem"))).value(0));
        configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(configuration);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            while (server_.hasPendingConnections()) {
                QTcpSocket* socket = server_.nextPendingConnection();
                QObject::connect(
                    socket, &QTcpSocket::readyRead, [this, socket, head = std::string()]() mutable {
                        head += socket->readAll().toStdString();
                        if (head.find("\r\n\r\n") != std::string::npos) {
                            // Every request gets the same fixed response, and the connection is
                            // then closed.
                            socket->write(response_.data(), static_cast<qint64>(response_.size()));
                            socket->disconnectFromHost();
                        }
                    });
            }
        });
        // Port 0 lets the system choose a free port, which Url reads back.
        server_.listen(QHostAddress::LocalHost, 0);
    }
    // The path must start with "/". HttpServer::Url is given paths without it.
    std::string Url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }

private:
    QSslServer server_;
    std::string response_;
};

TEST_F(ListDownloadTest, HttpsChecksTheCertificate) {
    TestAuthority authority;
    ASSERT_TRUE(authority.made);
    // The plain origin is only the target of the downgrade redirect. Its request log must stay
    // empty.
    HttpServer plain("127.0.0.1", [](const HttpRequest&) { return HttpServer::Response(kList); });
    TlsOrigin origin(authority, HttpServer::Response(kList));
    TlsOrigin downgrade(
        authority,
        Raw("HTTP/1.0 302 Found\r\nLocation: " + plain.Url("list.txt") + "\r\nContent-Length: 0", ""));

    // Not trusted: the system's authorities do not know this one.
    DownloadOutcome outcome = ImportFromAddress(origin.Url("/list.txt"), ImportMode::All);
    // Without trust in the test authority, the handshake fails with a TLS error that names the
    // issuer.
    EXPECT_EQ(outcome.status, DownloadStatus::Failed);
    EXPECT_NE(outcome.message.find("TLS error: "), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find("issuer"), std::string::npos) << outcome.message;
    EXPECT_EQ(Endpoints(), "9.9.9.9:9999 ");

    // Trusted through the environment, for this test only.
    setenv("SSL_CERT_FILE", authority.dir.File("ca.pem").c_str(), 1);
    // Once SSL_CERT_FILE points at the authority's certificate, the same download succeeds.
    outcome = ImportFromAddress(origin.Url("/list.txt"), ImportMode::All);
    EXPECT_EQ(outcome.status, DownloadStatus::Done) << outcome.message;
    EXPECT_EQ(Endpoints(), "9.9.9.9:9999 1.2.3.4:8080 5.6.7.8:1080 ");

    // The certificate is trusted now, so the failure here comes only from the redirect to plain
    // http.
    outcome = ImportFromAddress(downgrade.Url("/list.txt"), ImportMode::All);
    EXPECT_EQ(outcome.status, DownloadStatus::Failed);
    EXPECT_NE(outcome.message.find("redirects from https to http"), std::string::npos) << outcome.message;
    // Unset before the remaining checks, so that later tests see the system's authorities again.
    unsetenv("SSL_CERT_FILE");
    // The plain origin received no request, so the redirect was refused rather than followed.
    EXPECT_TRUE(plain.Requests().empty());
}

}  // namespace
