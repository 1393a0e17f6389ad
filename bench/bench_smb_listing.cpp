// Lists an SMB folder of 2,000 files through SmbClient and through the `smbclient` command
// line tool ("ls folder/*"), best of several runs each, and prints the ratio (goal: <= 1.5).
// Needs the test servers' variables (ZV_TEST_SMB_*), as set by the test harness.

#include "data/services/smb_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QUuid>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace {

// Each book number covers four files, so 2,000 files give the bases "Book 0000" to "Book 0499".
// Both validity checks below derive their minimum from this count.
constexpr int fileCount = 2000;
// Counted rounds only; the loop runs from 0 to 7 inclusive, so each side is called eight times.
constexpr int runs = 7;

// An empty variable is treated like an unset one. The process ends here with code 2, while later
// failures return 1; main reads all its variables before it creates anything, so there is nothing
// to clean up.
QString requireEnv(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) {
        std::fprintf(stderr, "bench_smb_listing: %s is not set (start the test servers first)\n", name);
        std::exit(2);
    }
    return value;
}

// Books with their audio and sync files, lone audio, videos and files that are left out.
QString nameFor(int i)
{
    // Files 8 to 11 become "Book 0002" with .pdf, .mp3, .sync.json and .txt; files 12 to 15 become
    // "Book 0003" with .pdf, .mp3, .mp4 and " extra.m4a". No two indexes share a name, so no file
    // overwrites another.
    const QString base = QStringLiteral("Book %1").arg(i / 4, 4, 10, QLatin1Char('0'));
    switch (i % 4) {
    case 0:
        return base + QStringLiteral(".pdf");
    case 1:
        return base + QStringLiteral(".mp3");
    case 2:
        return base + (i % 8 == 2 ? QStringLiteral(".sync.json") : QStringLiteral(".mp4"));
    default:
        return base + (i % 8 == 3 ? QStringLiteral(".txt") : QStringLiteral(" extra.m4a"));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString host = requireEnv("ZV_TEST_SMB_HOST");
    const QString share = requireEnv("ZV_TEST_SMB_SHARE");
    const QString user = requireEnv("ZV_TEST_SMB_USER");
    const QString domain = requireEnv("ZV_TEST_SMB_DOMAIN");
    const QString password = requireEnv("ZV_TEST_SMB_PASSWORD");
    const QString shareDir = requireEnv("ZV_TEST_SMB_DIR");

    // The random part keeps runs apart, and the name has no spaces, so it can go unquoted into the
    // ls command below.
    const QString folderName = QStringLiteral("bench-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString folder = shareDir + QLatin1Char('/') + folderName;
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "bench_smb_listing: cannot create %s\n", qPrintable(folder));
        return 1;
    }
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    for (int i = 0; i < fileCount; ++i) {
        QFile f(folder + QLatin1Char('/') + nameFor(i));
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "bench_smb_listing: cannot create %s\n", qPrintable(f.fileName()));
            // No guard object owns the folder, so each failing exit after its creation has to
            // remove it.
            QDir(folder).removeRecursively();
            return 1;
        }
        f.write("x");
        f.close();
        ::chmod(QFile::encodeName(f.fileName()).constData(), 0644);
    }

    // smbclient reads the password from a private authentication file, never the command line.
    QTemporaryFile authFile(QDir::tempPath() + QStringLiteral("/zv-bench-auth-XXXXXX"));
    if (!authFile.open()) {
        std::fprintf(stderr, "bench_smb_listing: cannot create the authentication file\n");
        QDir(folder).removeRecursively();
        return 1;
    }
    authFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    authFile.write(QStringLiteral("username = %1\npassword = %2\ndomain = %3\n").arg(user, password, domain).toUtf8());
    // smbclient opens this file by name from another process, so the text must leave Qt's buffer
    // first. The object has to outlive the last run, because its destructor deletes the file.
    authFile.flush();

    SourceEntity source;
    source.id = 1;
    source.type = QStringLiteral("smb");
    source.uri = QStringLiteral("smb://%1/%2").arg(host, share);
    source.username = domain + QLatin1Char('\\') + user;
    source.password = password;
    // The same folder as seen through the share, which holds only if ZV_TEST_SMB_DIR is the local
    // directory behind the share's root.
    const QString path = QLatin1Char('/') + folderName;

    auto ours = [&]() -> qint64 {
        QElapsedTimer clock;
        clock.start();
        const QList<LibraryEntry> entries = QCoro::waitFor(SmbClient::listDirectory(source, path)).entries;
        const qint64 ns = clock.nsecsElapsed();
        // The minimum is 500 entries rather than 2,000 because some of the files are left out of
        // the listing. Testing the size first also keeps first() away from an empty list.
        if (entries.size() < fileCount / 4 || entries.first().isError()) {
            std::fprintf(stderr, "bench_smb_listing: SmbClient listed %lld entries\n", qint64(entries.size()));
            return -1;
        }
        return ns;
    };
    // The arguments go to the program without a shell, so the asterisk reaches smbclient as its
    // own wildcard.
    const QStringList peerArgs = {QStringLiteral("//%1/%2").arg(host, share), QStringLiteral("-A"),
                                  authFile.fileName(), QStringLiteral("-c"),
                                  QStringLiteral("ls %1/*").arg(folderName)};
    // The time covers starting the process, connecting and logging in as well as the listing.
    auto peer = [&]() -> qint64 {
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral("smbclient"), peerArgs);
        // A tool that cannot be started also ends up here, as does one still running after 120
        // seconds.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            std::fprintf(stderr, "bench_smb_listing: smbclient failed: %s\n",
                         process.readAllStandardError().constData());
            return -1;
        }
        // Taken before the output is counted, so that work is not charged to the peer.
        const qint64 ns = clock.nsecsElapsed();
        const qsizetype lines = process.readAllStandardOutput().count('\n');
        // smbclient prints more than the file lines, so the count is a minimum, not an exact
        // match.
        if (lines < fileCount) {
            std::fprintf(stderr, "bench_smb_listing: smbclient listed %lld lines\n", qint64(lines));
            return -1;
        }
        return ns;
    };

    qint64 bestOurs = -1;
    qint64 bestPeer = -1;
    bool failed = false;
    // The first round warms both up (server caches, page cache) and is not counted.
    for (int round = 0; round <= runs && !failed; ++round) {
        // The two sides alternate within a round, so a change in machine or server load tends to
        // affect both.
        const qint64 o = ours();
        const qint64 p = peer();
        failed = o < 0 || p < 0;
        if (round == 0 || failed)
            continue;
        // -1 marks a side with no counted round yet; after that the smaller time stays, so 12 ms
        // followed by 10 ms and 11 ms leaves 10 ms.
        bestOurs = bestOurs < 0 ? o : std::min(bestOurs, o);
        bestPeer = bestPeer < 0 ? p : std::min(bestPeer, p);
    }
    // Comes before the failure check so that both outcomes remove the test files.
    QDir(folder).removeRecursively();
    if (failed)
        return 1;

    const double oursMs = double(bestOurs) / 1e6;
    const double peerMs = double(bestPeer) / 1e6;
    // 30 ms against 20 ms prints a ratio of 1.50. The ratio is only reported: a value above the
    // goal still exits with 0.
    std::printf("RESULT smb_listing_%d_files: ours=%.2f peer=%.2f ratio=%.2f\n", fileCount, oursMs, peerMs,
                oursMs / peerMs);
    return 0;
}
