// Lists a WebDAV folder of 2,000 files through WebDavClient and compares it with curl sending
// the same PROPFIND (Depth 1, same properties) to the same folder, through the Basic and the
// Digest location of the test server. Best of several runs each; goal: ratio <= 1.5.
//
// Needs the variables of the test harness: ZV_TEST_DAV_DIR, ZV_TEST_DAV_BASIC_URL,
// ZV_TEST_DAV_DIGEST_URL, ZV_TEST_DAV_USER, ZV_TEST_DAV_PASSWORD.

#include "data/services/webdav_client.h"
#include "platform/webdav_session.h"
#include "utils/diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <QCoroTask>

#include <cstdio>
#include <limits>

namespace {

// Shared by the filling loop, which stops at exactly this number, and the summary line.
constexpr int fileCount = 2000;
constexpr int runs = 7;

// Succeeds only if the file opens, takes all the bytes and accepts the permissions; an existing
// file at that path is emptied first.
bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return f.setPermissions(permissions);
}

// 2,000 files of a typical library folder: books with audio and sync files, videos, and files
// that are left out.
bool fillFolder(const QString &dir)
{
    // Group and others may read the files, so a server running under another account can list
    // them.
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    int made = 0;
    // Here i numbers the books and made counts the files. Ten books give 27 files: 10 .pdf, 10
    // .mp3, 5 .sync.json, one .mp4 and one .txt. Books 0 to 739 thus make 1,998 files, and book
    // 740 gets only its .pdf and .mp3 before the inner check stops at 2,000.
    for (int i = 0; made < fileCount; ++i) {
        // Every third name holds Chinese characters and all names hold a space, so the listing
        // carries paths that need percent-encoding.
        const QString base = (i % 3 == 0 ? QStringLiteral("小猫 故事 %1") : QStringLiteral("Book %1")).arg(i, 4, 10, QLatin1Char('0'));
        QStringList names{base + QStringLiteral(".pdf"), base + QStringLiteral(".mp3")};
        if (i % 2 == 0)
            names << base + QStringLiteral(".sync.json");
        if (i % 10 == 0)
            names << base + QStringLiteral(".mp4") << base + QStringLiteral(".txt");
        for (const QString &name : names) {
            if (made == fileCount)
                break;
            if (!writeFile(dir + QLatin1Char('/') + name, "x", readable))
                return false;
            ++made;
        }
    }
    return true;
}

// Keeps the fastest of the runs added, in nanoseconds. It starts at the largest value, so the
// first add replaces it; ms() means something only after that, and gives 12.5 for 12,500,000 ns.
struct Measurement {
    qint64 best = std::numeric_limits<qint64>::max();
    void add(qint64 ns) { best = qMin(best, ns); }
    double ms() const { return best / 1e6; }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Console lines of the lister (none on success) stay out of the figures.
    Diagnostics::setSink([](const QString &) {});

    const QString davDir = qEnvironmentVariable("ZV_TEST_DAV_DIR");
    const QString user = qEnvironmentVariable("ZV_TEST_DAV_USER");
    const QString password = qEnvironmentVariable("ZV_TEST_DAV_PASSWORD");
    const QStringList urls{qEnvironmentVariable("ZV_TEST_DAV_BASIC_URL"), qEnvironmentVariable("ZV_TEST_DAV_DIGEST_URL")};
    // An unset variable reads as an empty string, and QString() compares equal to any empty
    // string, so contains() catches a missing address as well as an empty one.
    if (davDir.isEmpty() || user.isEmpty() || password.isEmpty() || urls.contains(QString())) {
        std::fprintf(stderr, "bench_webdav_listing: ZV_TEST_DAV_* variables are not set (start the test servers first)\n");
        return 1;
    }

    // Deleted with its contents when main returns, so it has to outlive every curl run that reads
    // from it.
    QTemporaryDir secrets; // 0700
    // Base 36 yields only digits and lower-case letters, so the name fits into a URL unescaped.
    const QString folderName = QStringLiteral("bench-") + QString::number(QRandomGenerator::global()->generate64(), 36);
    const QString folder = davDir + QLatin1Char('/') + folderName;
    int rc = 0;
    if (!secrets.isValid() || !QDir().mkdir(folder) || !fillFolder(folder)) {
        std::fprintf(stderr, "bench_webdav_listing: could not prepare %s\n", qPrintable(folder));
        QDir(folder).removeRecursively();
        return 1;
    }

    // curl reads the credentials from a private file, never from its command line.
    const QString netrc = secrets.filePath(QStringLiteral("netrc"));
    const QString body = secrets.filePath(QStringLiteral("propfind.xml"));
    const QUrl first(urls.first());
    // curl looks the login up by host name, so this single entry serves both addresses only while
    // they share a host.
    writeFile(netrc,
              QStringLiteral("machine %1 login %2 password %3\n").arg(first.host(), user, password).toUtf8(),
              QFile::ReadOwner | QFile::WriteOwner);
    writeFile(body, WebDavSession::propfindBody(), QFile::ReadOwner | QFile::WriteOwner);

    for (const QString &url : urls) {
        const bool digest = url.contains(QLatin1String("/digest"));
        const QString name = digest ? QStringLiteral("webdav_listing_digest") : QStringLiteral("webdav_listing_basic");
        SourceEntity source;
        source.id = 1;
        source.type = QStringLiteral("webdav");
        source.uri = url;
        source.username = user;
        source.password = password;
        const QString logical = QLatin1Char('/') + folderName;
        // The address must end in a slash, because resolved() replaces whatever follows the last
        // one: /basic/ gives /basic/bench-x/, but /basic would give /bench-x/.
        const QString folderUrl = QUrl(url).resolved(QUrl(folderName + QLatin1Char('/'))).toString(QUrl::FullyEncoded);

        // With the body sent to /dev/null and progress silenced by -s, standard output holds
        // nothing but the final status code, which is compared whole below.
        const QStringList curlArgs{QStringLiteral("-s"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                                   QStringLiteral("-X"), QStringLiteral("PROPFIND"),
                                   QStringLiteral("-H"), QStringLiteral("Depth: 1"),
                                   QStringLiteral("-H"), QStringLiteral("Content-Type: application/xml; charset=utf-8"),
                                   QStringLiteral("--data-binary"), QLatin1Char('@') + body,
                                   digest ? QStringLiteral("--digest") : QStringLiteral("--basic"),
                                   QStringLiteral("--netrc-file"), netrc,
                                   QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                   QStringLiteral("-w"), QStringLiteral("%{http_code}"), folderUrl};

        Measurement ours, peer;
        qsizetype entries = 0;
        bool ok = true;
        // The bound is inclusive: eight rounds, of which the last seven count.
        for (int run = 0; run <= runs && ok; ++run) { // run 0 warms both up
            QElapsedTimer t;
            t.start();
            const QList<LibraryEntry> listed = QCoro::waitFor(WebDavClient::listDirectory(source, logical)).entries;
            const qint64 oursNs = t.nsecsElapsed();
            // A failed listing arrives as a single error entry, not as an exception.
            if (listed.size() == 1 && listed.first().isError()) {
                std::fprintf(stderr, "bench_webdav_listing: the listing failed (%s)\n", qPrintable(name));
                ok = false;
                break;
            }
            entries = listed.size();

            QProcess curl;
            // The peer's time includes starting the curl process and waiting for its end, not the
            // request alone.
            t.restart();
            curl.start(QStringLiteral("curl"), curlArgs);
            const bool finished = curl.waitForFinished(60000);
            const qint64 peerNs = t.nsecsElapsed();
            const QByteArray status = curl.readAllStandardOutput();
            // Without a fail option curl exits with 0 even on an HTTP error, so the status must
            // also be 207, the multi-status answer to a PROPFIND.
            if (!finished || curl.exitCode() != 0 || status != "207") {
                std::fprintf(stderr, "bench_webdav_listing: curl failed (%s): exit %d, status %s\n",
                             qPrintable(name), curl.exitCode(), status.constData());
                ok = false;
                break;
            }
            if (run > 0) {
                ours.add(oursNs);
                peer.add(peerNs);
            }
        }
        // A failure prints no RESULT line, but the other address is still measured and the folder
        // still removed.
        if (!ok) {
            rc = 1;
            continue;
        }
        // Below 1 the client was faster than curl: 30.0 against 20.0 ms gives 1.50. The ratio does
        // not affect the exit code.
        std::printf("RESULT %s: ours=%.1f peer=%.1f ratio=%.2f\n", qPrintable(name), ours.ms(), peer.ms(),
                    ours.ms() / peer.ms());
        std::fprintf(stderr, "bench_webdav_listing: %d files, %lld entries listed, best of %d runs\n", fileCount, static_cast<long long>(entries),
                    runs);
        std::fflush(stdout);
    }

    QDir(folder).removeRecursively();
    return rc;
}
