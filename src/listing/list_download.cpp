// Downloading a proxy list.
#include "listing/list_download.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <clocale>
#include <cstdlib>
#include <optional>

#include "listing/list_command.h"
#include "listing/list_texts.h"
#include "state/proxy_list.h"

namespace {

// Holds the read lock only for the count, which the TooMany message adds to the number of proxies
// found.
int32_t ProxyCountNow() {
    ProxyReadLock lock;
    return ProxyList::Count();
}

std::string MegabytesText(int64_t bytes) {
    // Rounds up to whole megabytes: 1 byte and 1048576 bytes both give "1 MB", 1048577 gives "2
    // MB", and the default limit of 320000000 bytes gives "306 MB".
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

// The system's authorities, and those of the file that SSL_CERT_FILE names: OpenSSL's own
// programs trust that file in place of the system's, and Qt reads only the system's folders.
// Adding it lets a user (or a test) trust a private authority for this program alone.
QSslConfiguration TlsConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const char* file = std::getenv("SSL_CERT_FILE");
    // An unset or empty variable, or a file with no certificate Qt can read, leaves the default
    // authorities as they are.
    if (file != nullptr && *file != '\0') {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(QString::fromLocal8Bit(file));
        if (!extra.isEmpty()) {
            configuration.addCaCertificates(extra);
        }
    }
    // Any certificate failure then ends the handshake; FailureReason reports it with the text the
    // sslErrors handler gathered.
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

// One download's state while its event loop runs.
class Download {
public:
    // progress_ is kept by reference, so the caller's callback must outlive Run; ImportFromAddress
    // keeps it alive because it runs the download before it returns.
    Download(const QUrl& url, ImportMode mode, const DownloadProgress& progress, const DownloadLimits& limits)
        : url_(url), mode_(mode), progress_(progress), limits_(limits) {}

    DownloadOutcome Run(std::vector<std::string>* addedEndpoints);

private:
    // Only the first stop counts: a later one, such as the deadline firing after a size stop,
    // keeps the first status and reason. Run reads stopped_ once the loop has ended.
    void Stop(DownloadStatus status, std::string reason) {
        if (!stopped_) {
            stopped_ = status;
            reason_ = std::move(reason);
            reply_->abort();
        }
    }
    // Whether the answer in hand is the one the body of which is the list (not a redirect).
    bool Successful() const {
        // An invalid attribute converts to 0, so a reply with no HTTP answer at all is not
        // successful either.
        const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status < 300;
    }
    void HeadersCame();
    void BodyCame();
    std::string FailureReason() const;

    QUrl url_;
    ImportMode mode_;
    const DownloadProgress& progress_;
    DownloadLimits limits_;
    QNetworkReply* reply_ = nullptr;
    ListImport import_;
    int64_t received_ = 0;
    int64_t announced_ = -1;
    std::optional<DownloadStatus> stopped_;
    std::string reason_;
    std::string tlsErrors_;
};

void Download::HeadersCame() {
    // Each redirect's answer can bring headers too; only the final 2xx answer sets announced_, so
    // a redirect's Content-Length is never checked against the limit.
    if (!Successful()) {
        return;
    }
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    // -1 when the server sent no Content-Length; -1 never exceeds the limit, and Run's truncation
    // check skips it.
    announced_ = length.isValid() ? length.toLongLong() : -1;
    if (announced_ > limits_.maxBytes) {
        Stop(DownloadStatus::TooLarge, "it is " + MegabytesText(announced_) + ", more than the " +
                                           MegabytesText(limits_.maxBytes) + " a list may have");
    }
}

void Download::BodyCame() {
    // The bytes are read out even when they are not wanted, so a redirect or error body, or what
    // arrives after a stop, is consumed and never fed to the import.
    const QByteArray bytes = reply_->readAll();
    if (stopped_ || !Successful()) {
        return;
    }
    // Only the successful answer's body counts toward the size limit and toward outcome.bytes.
    received_ += bytes.size();
    if (received_ > limits_.maxBytes) {
        Stop(DownloadStatus::TooLarge,
             "it is larger than the " + MegabytesText(limits_.maxBytes) + " a list may have");
        return;
    }
    if (!import_.Feed(bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
        // The empty reason is never shown: Run still calls Append for ImportFailed, and the
        // import's own status gives the message.
        Stop(DownloadStatus::ImportFailed, "");
        return;
    }
    // The import's other limit: once the list cannot take what came, the rest is not wanted.
    if (import_.TooMany()) {
        Stop(DownloadStatus::ImportFailed, "");
    }
}

std::string Download::FailureReason() const {
    const QNetworkReply::NetworkError error = reply_->error();
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 3xx or error status in hand means the server's answer is the failure, as in "the server
    // answered 404 Not Found". The two redirect errors are left out because their last answer is a
    // 3xx and their own texts say more.
    if (status >= 300 && error != QNetworkReply::TooManyRedirectsError &&
        error != QNetworkReply::InsecureRedirectError) {
        const std::string phrase =
            reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
        return "the server answered " + std::to_string(status) + (phrase.empty() ? "" : " " + phrase);
    }
    switch (error) {
        case QNetworkReply::SslHandshakeFailedError:
            return "TLS error: " + (tlsErrors_.empty() ? reply_->errorString().toStdString() : tlsErrors_);
        case QNetworkReply::TooManyRedirectsError:
            return "it redirects more than " + std::to_string(kListDownloadMaxRedirects) + " times";
        case QNetworkReply::InsecureRedirectError:
            return "it redirects from https to http, which is not followed";
        // A Stop cannot lead here, because Run calls FailureReason only when stopped_ is unset, so
        // this cancel comes from the transfer timeout; a 30000 ms stall limit reads "30 seconds".
        case QNetworkReply::OperationCanceledError:
            return "no answer came within " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::seconds>(limits_.stallLimit).count()) +
                   " seconds";
        default:
            return reply_->errorString().toStdString();
    }
}

DownloadOutcome Download::Run(std::vector<std::string>* addedEndpoints) {
    DownloadOutcome outcome;
    // Directly: the user's proxies are what the list is about, and the desktop's proxy setting
    // may point at this very program.
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    // Redirects are followed except from https to http, which ends with InsecureRedirectError.
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(url_);
    request.setMaximumRedirectsAllowed(kListDownloadMaxRedirects);
    // The transfer timeout cancels the reply once no byte has come for stallLimit milliseconds.
    request.setTransferTimeout(static_cast<int>(limits_.stallLimit.count()));
    // The bytes as sent, so that the size limit counts what the import reads.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Quillon/" QUILLON_VERSION_TEXT));
    if (url_.scheme() == QLatin1String("https")) {
        request.setSslConfiguration(TlsConfiguration());
    }

    // The single-shot deadline covers the whole download, while the transfer timeout covers only
    // silences.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    reply_ = manager.get(request);
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, [this] { HeadersCame(); });
    QObject::connect(reply_, &QNetworkReply::readyRead, [this] { BodyCame(); });
    // Each signal replaces the text with its own errors joined by "; ", as in "first error; second
    // error".
    QObject::connect(reply_, &QNetworkReply::sslErrors, [this](const QList<QSslError>& errors) {
        tlsErrors_.clear();
        for (const QSslError& error : errors) {
            tlsErrors_ += (tlsErrors_.empty() ? "" : "; ") + error.errorString().toStdString();
        }
    });
    QObject::connect(reply_, &QNetworkReply::downloadProgress, [this](qint64 received, qint64 total) {
        // Once a stop has happened the callback is no longer asked; its false turns into Canceled.
        if (progress_ && !stopped_ && !progress_(received, total)) {
            Stop(DownloadStatus::Canceled, "");
        }
    });
    QObject::connect(&deadline, &QTimer::timeout, [this] {
        Stop(DownloadStatus::Failed,
             "it took longer than " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits_.timeLimit).count()) +
                 " seconds");
    });
    QObject::connect(reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(limits_.timeLimit);
    // A reply that already finished has already emitted finished, and exec would then wait with
    // nothing left to quit the loop.
    if (!reply_->isFinished()) {
        loop.exec();
    }
    deadline.stop();
    if (!stopped_) {
        // Bytes still buffered when the reply finished are fed here; BodyCame ignores them unless
        // the answer was a 2xx.
        BodyCame();  // what came with the end
    }
    outcome.bytes = received_;

    const std::string address = url_.toDisplayString().toStdString();
    if (stopped_) {
        outcome.status = *stopped_;
    } else if (reply_->error() != QNetworkReply::NoError || !Successful()) {
        outcome.status = DownloadStatus::Failed;
        // A connection that ends early after a body began gives a list cut short.
        if (reply_->error() == QNetworkReply::RemoteHostClosedError && received_ > 0 && Successful()) {
            outcome.status = DownloadStatus::Truncated;
        }
        reason_ = FailureReason();
    } else if (announced_ >= 0 && received_ < announced_) {
        outcome.status = DownloadStatus::Truncated;
    }
    // The truncation reason replaces FailureReason's text, which would only say that the remote
    // host closed the connection.
    if (outcome.status == DownloadStatus::Truncated) {
        reason_ = announced_ >= 0 ? "the connection ended after " + std::to_string(received_) + " of " +
                                        std::to_string(announced_) + " bytes"
                                  : "the connection ended before the list was whole";
    }
    // A cancel gets no message and nothing is appended.
    if (outcome.status == DownloadStatus::Canceled) {
        return outcome;
    }
    // Failed, TooLarge, Truncated and BadAddress return before Append, so the list stays as it
    // was. ImportFailed goes on, because Append's status tells why the import refused.
    if (outcome.status != DownloadStatus::Done && outcome.status != DownloadStatus::ImportFailed) {
        outcome.message = "Can't download " + address + ": " + reason_;
        return outcome;
    }
    // Append can still refuse here, for example with Busy when a check-all batch started during
    // the download.
    outcome.import = import_.Append(mode_, addedEndpoints);
    switch (outcome.import.status) {
        case ListStatus::Done:
            outcome.status = DownloadStatus::Done;
            return outcome;
        case ListStatus::Busy:
            outcome.message = kCantImportText;
            break;
        case ListStatus::TooMany:
            // The total is the proxies found plus those already in the list: 5000 found with
            // 9999000 listed makes 10004000 against the 10000000 allowed.
            outcome.message = TooManyText(address, outcome.import.found + ProxyCountNow(), kMaxProxies);
            break;
        // Any other refusal is reported as a lack of memory.
        default:
            outcome.message = NoMemoryText(address);
            break;
    }
    outcome.status = DownloadStatus::ImportFailed;
    return outcome;
}

}  // namespace

void EnsureCoreApplication() {
    // These are static because QCoreApplication keeps argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "tessel";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        // Qt sets the locale from the environment; the terminal's output keeps the one it had.
        const std::string locale = std::setlocale(LC_ALL, nullptr);
        new QCoreApplication(argc, argv);  // kept to the end of the process
        std::setlocale(LC_ALL, locale.c_str());
    }
}

bool IsListAddress(const std::string& text) {
    const QString start = QString::fromStdString(text.substr(0, 8)).toLower();
    return start.startsWith(QLatin1String("http://")) || start.startsWith(QLatin1String("https://"));
}

DownloadOutcome ImportFromAddress(const std::string& address, ImportMode mode,
                                  const DownloadProgress& progress, std::vector<std::string>* addedEndpoints,
                                  const DownloadLimits& limits) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!IsListAddress(address) || !url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        DownloadOutcome outcome;
        outcome.status = DownloadStatus::BadAddress;
        outcome.message = address + " is not a web address (http:// or https:// and a host)";
        return outcome;
    }
    Download download(url, mode, progress, limits);
    return download.Run(addedEndpoints);
}
