// New, Exit, the close box, Force Stop and a second command, each given while a long command waits
// on a page that never answers or that drips a byte a second: the command returns soon, nothing
// destroyed is used, and the connection it waited on is closed. And addresses typed by the user
// that are malformed, huge or of another scheme: nothing but http and https is ever loaded.
#include "support/hostileserver.h"
#include "support/networkwindow.h"

#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

// Long enough that a command ending sooner was ended by the interruption, not by the limit.
constexpr auto Limit = 30s;
constexpr qint64 Cap = 1 << 20;
// A command still running this long after it was told to stop is hung; scaled, still well short of
// the limit.
const qint64 HangMs = hangBoundMs(5s);

enum class Load { Never, Always, Either };
enum class Command { CrawlStartPage, CrawlInternalPages, CheckInternal, CheckExternal, Search };
enum class Interrupt { ForceStop, New, Exit, CloseBox, SecondCrawl, SecondCheck, SecondSearch };

// A site whose pages answer at once, until hang() makes one of them never answer.
struct Site
{
    HostileServer site;
    HostileServer other {QStringLiteral("127.0.0.2")};

    Site()
    {
        site.page("/", linksPage({"/a.html", "/b.html", "/c.html", other.url("/x.html")}));
        for (const char *path : {"/a.html", "/b.html", "/c.html"})
            site.page(QString::fromLatin1(path), linksPage({"/a.html"}));
        other.page("/x.html", linksPage({}));
    }
    // The page the command waits on, on its server.
    std::pair<HostileServer *, QString> waitedOn(Command command)
    {
        switch (command) {
        case Command::CrawlStartPage:
            return {&site, QStringLiteral("/")};
        case Command::CrawlInternalPages:
        case Command::CheckInternal:
        case Command::Search:
            return {&site, QStringLiteral("/b.html")};
        case Command::CheckExternal:
            return {&other, QStringLiteral("/x.html")};
        }
        return {};
    }
};

} // namespace

Q_DECLARE_METATYPE(Load)
Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(Interrupt)

class HostileLifecycleTest final : public QObject
{
    Q_OBJECT

private slots:
    void interruption_duringLongCommand_data();
    void interruption_duringLongCommand();
    void addressBoxes_takeAddressesOfAnyLength();
    void typedAddress_onlyWebAddressesLoaded_data();
    void typedAddress_onlyWebAddressesLoaded();
    void typedLink_anyTextSearchedSafely_data();
    void typedLink_anyTextSearchedSafely();
};

void HostileLifecycleTest::interruption_duringLongCommand_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<Interrupt>("interruption");
    QTest::addColumn<bool>("dripping");

    const std::pair<const char *, Command> commands[] = {
            {"crawl of the start page", Command::CrawlStartPage},
            {"crawl of the internal pages", Command::CrawlInternalPages},
            {"check of the internal pages", Command::CheckInternal},
            {"check of the external pages", Command::CheckExternal},
            {"referring-page search", Command::Search},
    };
    const std::pair<const char *, Interrupt> interruptions[] = {
            {"Force Stop", Interrupt::ForceStop},
            {"New", Interrupt::New},
            {"Exit", Interrupt::Exit},
            {"close box", Interrupt::CloseBox},
            {"second crawl", Interrupt::SecondCrawl},
            {"second check", Interrupt::SecondCheck},
            {"second search", Interrupt::SecondSearch},
    };
    for (const auto &[commandName, command] : commands) {
        for (const auto &[interruptionName, interruption] : interruptions) {
            QTest::addRow("%s during the %s, silent page", interruptionName, commandName)
                    << command << interruption << false;
            QTest::addRow("%s during the %s, dripping page", interruptionName, commandName)
                    << command << interruption << true;
        }
    }
}

void HostileLifecycleTest::interruption_duringLongCommand()
{
    QFETCH(Command, command);
    QFETCH(Interrupt, interruption);
    QFETCH(bool, dripping);
    Site s;
    NetworkWindow w(Limit, Cap);
    w.window.show();
    const QString start = s.site.url("/");
    if (command != Command::CrawlStartPage)
        w.crawl(start);
    const auto [server, path] = s.waitedOn(command);
    if (dripping)
        server->drip(path, "<!doctype html><a href='/from-drip.html'>drip</a>");
    else
        server->silent(path);
    const int hitsBefore = server->hits(path);

    const auto run = [&, command = command] {
        switch (command) {
        case Command::CrawlStartPage:
        case Command::CrawlInternalPages:
            w.crawl(start);
            break;
        case Command::CheckInternal:
        case Command::CheckExternal:
            w.check();
            break;
        case Command::Search:
            w.findLinks(s.site.url("/a.html"));
            break;
        }
    };
    bool secondReturned = false;
    const auto interrupt = [&, interruption = interruption] {
        switch (interruption) {
        case Interrupt::ForceStop:
            w.trigger("mnuForceStop");
            return;
        case Interrupt::New:
            w.trigger("mnuNew");
            return;
        case Interrupt::Exit:
            w.trigger("mnuExit");
            return;
        case Interrupt::CloseBox:
            w.window.close();
            return;
        case Interrupt::SecondCrawl:
        case Interrupt::SecondCheck:
        case Interrupt::SecondSearch:
            break;
        }
        // The second command meets the same silent page; Force Stop ends it, and the first
        // command after it.
        QTimer::singleShot(300, &w.window, [&] { w.trigger("mnuForceStop"); });
        if (interruption == Interrupt::SecondCrawl)
            w.crawl(start);
        else if (interruption == Interrupt::SecondCheck)
            w.check();
        else
            w.findLinks(s.site.url("/a.html"));
        secondReturned = true;
    };

    QElapsedTimer took;
    took.start();
    const InterruptedRun stop =
            interruptWhen([&] { return server->answering(path) > 0; }, interrupt, run);

    QVERIFY(stop.happened);
    qInfo("FIGURE control back %lld ms after the interruption", stop.toReturnMs);
    QVERIFY2(stop.toReturnMs < HangMs, qPrintable(QString::number(stop.toReturnMs)));
    QVERIFY(took.elapsed() < std::chrono::milliseconds(Limit).count());
    if (interruption >= Interrupt::SecondCrawl)
        QVERIFY(secondReturned);
    // Every connection to the page that never answers was closed by the program.
    QTRY_COMPARE_WITH_TIMEOUT(server->answering(path), 0, hangBoundMs(5s));
    QCOMPARE(server->abandoned(path), server->hits(path) - hitsBefore);
    if (interruption == Interrupt::Exit || interruption == Interrupt::CloseBox)
        QVERIFY(!w.window.isVisible());
}

void HostileLifecycleTest::addressBoxes_takeAddressesOfAnyLength()
{
    NetworkWindow w(Limit, Cap);
    const QString huge = QStringLiteral("http://127.0.0.1/") + QString(100'000, u'x');
    for (const char *name : {"txtAddress", "txtBrokenLink"}) {
        auto *box = w.get<QLineEdit>(name);
        box->setText(huge);
        QCOMPARE(box->text().size(), huge.size());
        box->clear();
        box->insert(huge);
        QCOMPARE(box->text(), huge);
        box->end(false);
        QTest::keyClicks(box, QStringLiteral("yz"));
        QCOMPARE(box->text(), huge + QStringLiteral("yz"));
    }
}

void HostileLifecycleTest::typedAddress_onlyWebAddressesLoaded_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<Load>("load");

    // ADDRESS and PORT stand for the test server's.
    // A file:// address is a built folder's start: tst_folderrun crawls one from the window.
    QTest::newRow("file transfer") << "ftp://ADDRESS:PORT/" << Load::Never;
    QTest::newRow("data") << "data:text/html,<a href='http://ADDRESS:PORT/from-data.html'>x</a>"
                          << Load::Never;
    QTest::newRow("script") << "javascript:location='http://ADDRESS:PORT/from-script.html'"
                            << Load::Never;
    QTest::newRow("no scheme") << "ADDRESS:PORT/" << Load::Never;
    QTest::newRow("scheme only") << "http://" << Load::Never;
    QTest::newRow("unclosed bracket") << "http://[ADDRESS:PORT/" << Load::Never;
    QTest::newRow("port out of range") << "http://ADDRESS:99999/" << Load::Never;
    QTest::newRow("bad escape") << "http://ADDRESS:PORT/%zz%" << Load::Either;
    QTest::newRow("capital scheme") << "HTTP://ADDRESS:PORT/" << Load::Always;
    QTest::newRow("user and password") << "http://user:secret@ADDRESS:PORT/" << Load::Always;
    QTest::newRow("control characters")
            << QStringLiteral("http://ADDRESS:PORT/") + QChar(1) + QChar(0x7F) + QChar(0) + u'x'
            << Load::Either;
    QTest::newRow("64 KB") << "http://ADDRESS:PORT/" + QString(64 * 1024, u'q') << Load::Always;
    QTest::newRow("1 MB") << "http://ADDRESS:PORT/" + QString(1024 * 1024, u'q') << Load::Either;
}

// The crawl loads the typed address only when it is an http or https one; nothing else is read.
void HostileLifecycleTest::typedAddress_onlyWebAddressesLoaded()
{
    QFETCH(QString, address);
    QFETCH(Load, load);
    HostileServer site;
    address.replace(QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"))
            .replace(QStringLiteral("PORT"), QString::number(site.port()));
    NetworkWindow w(2s, Cap);
    w.window.show();

    w.crawl(address);

    QVERIFY(w.entries("lstInternal").isEmpty());
    QVERIFY(w.entries("lstExternal").isEmpty());
    if (load != Load::Either)
        QCOMPARE(site.requests() > 0, load == Load::Always);
    QCOMPARE(w.get<QLineEdit>("txtAddress")->text(), address);
    QVERIFY(w.get<QPushButton>("cmdCrawl")->isEnabled());
}

void HostileLifecycleTest::typedLink_anyTextSearchedSafely_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("empty") << QString();
    QTest::newRow("malformed") << "http://[::1";
    QTest::newRow("local file") << "file:///etc/passwd";
    QTest::newRow("1 MB") << "http://127.0.0.1/" + QString(1024 * 1024, u'q');
    QTest::newRow("control characters") << QString(QChar(0)) + QChar(0xFFFF) + QChar(0xD800);
}

// The link box is only compared with the links of the pages, never loaded.
void HostileLifecycleTest::typedLink_anyTextSearchedSafely()
{
    QFETCH(QString, link);
    HostileServer site;
    site.page("/", linksPage({"/a.html"}));
    site.page("/a.html", linksPage({"/b.html"}));
    NetworkWindow w(2s, Cap);
    w.crawl(site.url("/"));
    const int hits = site.hits("/a.html");

    w.findLinks(link);

    QVERIFY(w.text("txtLinksToPage").isEmpty());
    QCOMPARE(site.hits("/a.html"), hits + 1);
    QCOMPARE(w.text("txtBrokenLink"), link);
}

QTEST_MAIN(HostileLifecycleTest)
#include "tst_hostile_lifecycle.moc"
