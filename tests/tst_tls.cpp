#include <html/webaddress.h>
#include <net/httpclient.h>
#include <net/networkpolicy.h>
#include <net/pagedownload.h>
#include <support/hangbound.h>
#include <support/loopbackclient.h>
#include <support/loopbackserver.h>

#include <QTemporaryFile>
#include <QTest>

#include <vector>

using namespace skarnel;

namespace {

using Downloads = std::vector<std::unique_ptr<PageDownload>>;

QString tlsFile(const QString &name)
{
    return QFINDTESTDATA(QStringLiteral("data/tls/") + name);
}

LoopbackServer::Tls leaf(const QString &certificate)
{
    return {tlsFile(certificate), tlsFile(QStringLiteral("leaf.key"))};
}

std::shared_ptr<HttpClient> clientWith(const NetworkPolicy &policy)
{
    std::shared_ptr<HttpClient> client = loopbackOnlyClient();
    client->setPolicy(policy);
    return client;
}

Downloads downloadAll(const std::shared_ptr<HttpClient> &client, const QStringList &addresses)
{
    Downloads downloads;
    for (const QString &address : addresses)
        downloads.push_back(std::make_unique<PageDownload>(client, address, FetchLimits {},
                                                           PageDownload::Accept::AnyContent,
                                                           PageDownload::Retry::Never));
    sleepUntil([&] {
        return std::all_of(downloads.begin(), downloads.end(), [](const auto &download) {
            return download->outcome() != PageDownload::Outcome::Running;
        });
    });
    return downloads;
}

// What became of a download: its status, or why it failed.
QString resultOf(const PageDownload &download)
{
    if (download.outcome() == PageDownload::Outcome::Running)
        return QStringLiteral("still running");
    if (download.outcome() == PageDownload::Outcome::Failed)
        return download.failureReason();
    return QStringLiteral("HTTP %1 %2").arg(download.status()).arg(download.statusText());
}

} // namespace

class TlsTest final : public QObject
{
    Q_OBJECT

private slots:
    void certificate_faultNamed_data();
    void certificate_faultNamed();
    void caFile_chosenAndChecked_data();
    void caFile_chosenAndChecked();
    void insecure_onlyItsOrigin();
    void credentials_originsThatReceiveThem_data();
    void credentials_originsThatReceiveThem();
    void credentials_neverLeaveTheOrigin();
    void cookies_pathExpiryAndSecure_data();
    void cookies_pathExpiryAndSecure();
    void address_ambiguousLogin_data();
    void address_ambiguousLogin();
    void userAgent_versionOrReplaced();
};

// Each certificate shows its own fault: all but the self-signed and the untrusted one come from
// the test authority, which the CA file makes trusted.
void TlsTest::certificate_faultNamed_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("result");
    QTest::newRow("the CA file's authority") << "good.pem" << true << "HTTP 200 OK";
    QTest::newRow("unknown authority")
            << "good.pem" << false << "certificate issued by an unknown authority";
    QTest::newRow("self-signed") << "selfsigned.pem" << true << "certificate is self-signed";
    QTest::newRow("expired") << "expired.pem" << true << "certificate has expired";
    QTest::newRow("not yet valid") << "notyetvalid.pem" << true << "certificate is not yet valid";
    QTest::newRow("another name") << "othername.pem" << true
                                  << "certificate issued for another name";
    QTest::newRow("no TLS at all") << "" << true << "TLS handshake failed: ";
}

void TlsTest::certificate_faultNamed()
{
    QFETCH(QString, certificate);
    QFETCH(bool, trusted);
    QFETCH(QString, result);
    LoopbackServer server(QStringLiteral("127.0.0.1"),
                          certificate.isEmpty() ? LoopbackServer::Tls {} : leaf(certificate));
    server.page("/", "hello");
    NetworkPolicy policy;
    if (trusted)
        policy.caFile = tlsFile("ca.pem");
    const QString address = QString(server.url("/")).replace("http://", "https://");

    const Downloads downloads = downloadAll(clientWith(policy), {address});
    QVERIFY2(resultOf(*downloads[0]).startsWith(result), qPrintable(resultOf(*downloads[0])));
}

void TlsTest::caFile_chosenAndChecked_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("curlCaBundle");
    QTest::addColumn<QString>("sslCertFile");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("error");
    const QString ca = tlsFile("ca.pem");
    const QString key = tlsFile("leaf.key");
    const QString gone = ca + ".gone";
    QTest::newRow("none") << ""
                          << ""
                          << ""
                          << ""
                          << "";
    QTest::newRow("the option first") << ca << gone << gone << ca << "";
    QTest::newRow("CURL_CA_BUNDLE next") << "" << ca << gone << ca << "";
    QTest::newRow("SSL_CERT_FILE last") << ""
                                        << "" << ca << ca << "";
    QTest::newRow("no such file") << gone << ""
                                  << ""
                                  << ""
                                  << "the CA file " + gone + " (--ca-file) does not exist";
    QTest::newRow("no certificate")
            << "" << key << ""
            << ""
            << "the CA file " + key + " (CURL_CA_BUNDLE) holds no PEM certificate";
    QTest::newRow("the variable named") << ""
                                        << "" << gone << ""
                                        << "(SSL_CERT_FILE)";
}

void TlsTest::caFile_chosenAndChecked()
{
    QFETCH(QString, option);
    QFETCH(QString, curlCaBundle);
    QFETCH(QString, sslCertFile);
    QFETCH(QString, chosen);
    QFETCH(QString, error);
    const Checked<QString> file = chooseCaFile(option, curlCaBundle, sslCertFile);
    QCOMPARE(file.value, chosen);
    QVERIFY2(error.isEmpty() ? file.ok() : file.error.contains(error), qPrintable(file.error));
}

// Two self-signed servers on one host: only the insecure origin's certificate goes unverified.
void TlsTest::insecure_onlyItsOrigin()
{
    LoopbackServer insecure(QStringLiteral("127.0.0.1"), leaf("selfsigned.pem"));
    LoopbackServer otherPort(QStringLiteral("127.0.0.1"), leaf("selfsigned.pem"));
    insecure.page("/", "staging");
    otherPort.page("/", "elsewhere");
    NetworkPolicy policy;
    policy.insecureOrigin = Origin::of(QUrl(insecure.url("/")));
    QVERIFY(!policy.insecureWithCredentials());

    const Downloads downloads =
            downloadAll(clientWith(policy), {insecure.url("/"), otherPort.url("/")});
    QCOMPARE(resultOf(*downloads[0]), "HTTP 200 OK");
    QCOMPARE(resultOf(*downloads[1]), "certificate is self-signed");
    policy.user = "someone";
    QVERIFY(policy.insecureWithCredentials());
}

void TlsTest::credentials_originsThatReceiveThem_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("sent");
    QTest::newRow("the start's origin") << "https://Site.test/a"
                                        << "https://site.test:443/b" << true;
    QTest::newRow("https to http") << "https://site.test/"
                                   << "http://site.test/" << false;
    QTest::newRow("another port") << "https://site.test/"
                                  << "https://site.test:8443/" << false;
    QTest::newRow("another host") << "https://site.test/"
                                  << "https://www.site.test/" << false;
    QTest::newRow("the https upgrade") << "http://site.test/"
                                       << "https://site.test/" << true;
    QTest::newRow("no upgrade from another port") << "http://site.test:8080/"
                                                  << "https://site.test/" << false;
    QTest::newRow("no upgrade to another port") << "http://site.test/"
                                                << "https://site.test:8443/" << false;
}

void TlsTest::credentials_originsThatReceiveThem()
{
    QFETCH(QString, start);
    QFETCH(QString, address);
    QFETCH(bool, sent);
    NetworkPolicy policy;
    policy.headers = {"X-Token: s3cret"};
    policy.setStart(QUrl(start));
    QCOMPARE(policy.sendsCredentialsTo(QUrl(address)), sent);
    QCOMPARE(policy.credentialsFor(QUrl(address)).headers, sent);
}

// An https start with every kind of secret, whose redirects lead to http on the same host, and
// to https on another port; a link's own login goes to its own origin alone.
void TlsTest::credentials_neverLeaveTheOrigin()
{
    LoopbackServer site(QStringLiteral("127.0.0.1"), leaf("good.pem"));
    LoopbackServer plain;
    LoopbackServer otherPort(QStringLiteral("127.0.0.1"), leaf("good.pem"));
    site.page("/", "secret page");
    site.requireHeader("/", "X-Token", "s3cret");
    site.redirect("/to-http", plain.url("/"));
    site.redirect("/to-port", otherPort.url("/"));
    plain.page("/", "login needed");
    plain.requireHeader("/", "X-Token", "s3cret");
    plain.redirect("/linked", otherPort.url("/"));
    otherPort.page("/", "other");

    QTemporaryFile cookies;
    QVERIFY(cookies.open());
    cookies.write("127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\ts3cret\n");
    cookies.close();
    NetworkPolicy policy;
    policy.caFile = tlsFile("ca.pem");
    policy.headers = {"X-Token: s3cret"};
    policy.setStart(QUrl(QString(site.url("/")).replace("https://", "https://someone:s3cret@")));
    policy.cookies = readCookieFile(cookies.fileName(), policy.origin.host).value;
    const QString linked = QString(plain.url("/linked")).replace("http://", "http://me:mine@");

    const Downloads downloads =
            downloadAll(clientWith(policy),
                        {site.url("/"), site.url("/to-http"), site.url("/to-port"), linked});
    QCOMPARE(resultOf(*downloads[0]), "HTTP 200 OK");
    QCOMPARE(resultOf(*downloads[1]),
             "HTTP 401 Unauthorized (credentials not sent to " + plain.url("") + ")");
    QCOMPARE(resultOf(*downloads[2]), "HTTP 200 OK");
    QCOMPARE(site.received("Cookie"), QList<QByteArray>(3, "session=s3cret"));
    QCOMPARE(site.received("Authorization"),
             QList<QByteArray>(3, "Basic " + QByteArray("someone:s3cret").toBase64()));
    QCOMPARE(plain.received("Authorization"),
             QList<QByteArray>({"Basic " + QByteArray("me:mine").toBase64()}));
    for (const LoopbackServer *elsewhere : {&plain, &otherPort}) {
        QCOMPARE(elsewhere->carrying("Cookie"), 0);
        QCOMPARE(elsewhere->carrying("X-Token"), 0);
    }
    QCOMPARE(otherPort.carrying("Authorization"), 0);
    QCOMPARE(otherPort.hits("/"), 2);
    for (const auto &download : downloads)
        QVERIFY(!download->finalAddress().toString().contains("s3cret"));
}

void TlsTest::cookies_pathExpiryAndSecure_data()
{
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("sent");
    const QByteArray docs = "127.0.0.1\tFALSE\t/docs\tFALSE\t0\tid\tv";
    QTest::newRow("its path") << docs << "http://127.0.0.1/docs" << true;
    QTest::newRow("below its path") << docs << "http://127.0.0.1/docs/a" << true;
    QTest::newRow("a longer name") << docs << "http://127.0.0.1/docsx" << false;
    QTest::newRow("above its path") << docs << "http://127.0.0.1/" << false;
    QTest::newRow("expired") << QByteArray("127.0.0.1\tFALSE\t/\tFALSE\t1000\tid\tv")
                             << "http://127.0.0.1/" << false;
    QTest::newRow("not yet expired") << QByteArray("127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tid\tv")
                                     << "http://127.0.0.1/" << true;
    QTest::newRow("secure over http, loopback too")
            << QByteArray("127.0.0.1\tFALSE\t/\tTRUE\t0\tid\tv") << "http://127.0.0.1/" << false;
    QTest::newRow("secure over https")
            << QByteArray("127.0.0.1\tFALSE\t/\tTRUE\t0\tid\tv") << "https://127.0.0.1/" << true;
}

void TlsTest::cookies_pathExpiryAndSecure()
{
    QFETCH(QByteArray, cookie);
    QFETCH(QString, address);
    QFETCH(bool, sent);
    const QByteArray header =
            cookieHeader({cookie}, QUrl(address), QDateTime::currentDateTimeUtc());
    QCOMPARE(header, sent ? QByteArray("id=v") : QByteArray());
}

// The parser reads the login; one that ends early is an error that repeats none of it.
void TlsTest::address_ambiguousLogin_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("ambiguous");
    QTest::newRow("login") << "http://me:pa%2Fss@Site.test/a?b"
                           << "http://site.test/a?b" << false;
    QTest::newRow("no login") << "HTTP://Site.test/a@b"
                              << "HTTP://Site.test/a@b" << false;
    QTest::newRow("slash in the password") << "http://me:pa/ss@site.test/"
                                           << "http://…@site.test/" << true;
    QTest::newRow("hash in the password") << "http://me:pa#ss@site.test/x"
                                          << "http://…@site.test/x" << true;
    QTest::newRow("at in the password") << "http://me:p@ss@site.test/"
                                        << "http://…@site.test/" << true;
}

void TlsTest::address_ambiguousLogin()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, ambiguous);
    QCOMPARE(withoutUserInfo(typed), shown);
    const Checked<QUrl> checked = checkAddress(typed);
    QCOMPARE(checked.ok(), !ambiguous);
    QVERIFY(!checked.error.contains(typed.mid(7, 5)));
}

void TlsTest::userAgent_versionOrReplaced()
{
    LoopbackServer site;
    LoopbackServer other(QStringLiteral("127.0.0.2"));
    site.page("/", "site");
    other.page("/", "other");
    downloadAll(clientWith({}), {site.url("/")});
    NetworkPolicy policy;
    policy.userAgent = "Probe/2";
    policy.headers = {"User-Agent: Mine/1"};
    policy.setStart(QUrl(site.url("/")));
    downloadAll(clientWith(policy), {site.url("/"), other.url("/")});
    QCOMPARE(site.received("User-Agent"),
             QList<QByteArray>({"Skarnel/" SKARNEL_VERSION, "Mine/1"}));
    QCOMPARE(other.received("User-Agent"), QList<QByteArray>({"Probe/2"}));
}

QTEST_GUILESS_MAIN(TlsTest)
#include "tst_tls.moc"
