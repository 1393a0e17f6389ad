// Opens a cached 50 MB picture book from an SMB share and from a WebDAV server, each time asking
// the server whether the copy is still its file (a stat; a conditional GET), and the same book
// from a local folder; best of several runs each, and prints the ratios (goal: <= 1.2). The
// WebDAV check is counted in Apache's access log: one request per opening.
// Needs the variables of the test harness (ZV_TEST_SMB_*, ZV_TEST_DAV_*, ZV_TEST_TMP).

#include "support/dav_access_log.h"
#include "support/test_books.h"

#include "data/services/source_file_helper.h"
#include "data/sources/source_backend.h"
#include "data/sources/source_backends.h"
#include "platform/pdf_renderer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/stat.h>

namespace {

constexpr int runs = 7;
constexpr qint64 bookBytes = 50LL * 1024 * 1024;

QString requireEnv(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) {
        std::fprintf(stderr, "bench_cached_open: %s is not set (start the test servers first)\n", name);
        std::exit(2);
    }
    return value;
}

// Runs a coroutine to its end on a nested event loop.
template <class T>
T await(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

// Best time in milliseconds; a run that fails ends the benchmark.
double bestMs(const std::function<bool()> &run)
{
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (!run()) {
            std::fprintf(stderr, "bench_cached_open: a run failed\n");
            std::exit(1);
        }
        best = std::min(best, double(clock.nsecsElapsed()) / 1e6);
    }
    return best;
}

bool openPdf(const QString &file)
{
    std::shared_ptr<PdfRenderer> pdf = await(PdfRenderer::open(file));
    const bool ok = pdf && pdf->pageCount() > 0;
    if (pdf)
        pdf->close();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString smbDir = requireEnv("ZV_TEST_SMB_DIR");
    const QString davDir = requireEnv("ZV_TEST_DAV_DIR");
    requireEnv("ZV_TEST_TMP");

    // A scanned picture book: a photograph on every page, about 50 MB.
    const QString name = QStringLiteral("bench-open-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
    const QString local = QDir(QDir::tempPath()).filePath(name);
    QDir().mkpath(local);
    const QString book = QDir(local).filePath(QStringLiteral("Book.pdf"));
    zvtest::writePictureBook(book, 2, {{595, 842}, true, true});
    const qint64 perPage = std::max<qint64>(QFileInfo(book).size() / 2, 1);
    zvtest::writePictureBook(book, int(bookBytes / perPage) + 1, {{595, 842}, true, true});
    const qint64 size = QFileInfo(book).size();

    SourceEntity smb;
    smb.id = 9101;
    smb.type = QStringLiteral("smb");
    smb.uri = QStringLiteral("smb://%1/%2/%3")
                  .arg(requireEnv("ZV_TEST_SMB_HOST"), requireEnv("ZV_TEST_SMB_SHARE"), name);
    smb.username = requireEnv("ZV_TEST_SMB_DOMAIN") + QLatin1Char('\\') + requireEnv("ZV_TEST_SMB_USER");
    smb.password = requireEnv("ZV_TEST_SMB_PASSWORD");
    SourceEntity dav;
    dav.id = 9102;
    dav.type = QStringLiteral("webdav");
    dav.uri = requireEnv("ZV_TEST_DAV_BASIC_URL") + name;
    dav.username = requireEnv("ZV_TEST_DAV_USER");
    dav.password = requireEnv("ZV_TEST_DAV_PASSWORD");

    for (const QString &root : {smbDir, davDir}) {
        const QString folder = root + QLatin1Char('/') + name;
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0777);
        QFile::copy(book, folder + QStringLiteral("/Book.pdf"));
        ::chmod(QFile::encodeName(folder + QStringLiteral("/Book.pdf")).constData(), 0666);
    }

    const QString path = QStringLiteral("/Book.pdf");
    const std::shared_ptr<SourceBackend> smbBackend = SourceBackends::make(smb);
    const std::shared_ptr<SourceBackend> davBackend = SourceBackends::make(dav);
    // Into the cache once; every measured opening finds the copy there.
    const bool cached = await(smbBackend->fetch(path)).has_value() && await(davBackend->fetch(path)).has_value();

    const double localMs = bestMs([&] { return openPdf(book); });
    const auto cachedOpen = [&](const std::shared_ptr<SourceBackend> &backend) {
        const std::optional<QString> copy = await(backend->fetch(path));
        return copy && openPdf(*copy);
    };
    const double smbMs = bestMs([&] { return cachedOpen(smbBackend); });
    zvtest::DavAccessLog log;
    const double davMs = bestMs([&] { return cachedOpen(davBackend); });
    const qsizetype davRequests = log.lines(name).size();

    for (const QString &root : {smbDir, davDir})
        QDir(root + QLatin1Char('/') + name).removeRecursively();
    QDir(SourceFileHelper::cacheFileFor(smb, QString())).removeRecursively();
    QDir(SourceFileHelper::cacheFileFor(dav, QString())).removeRecursively();
    QDir(local).removeRecursively();
    if (!cached) {
        std::fprintf(stderr, "bench_cached_open: the book could not be fetched into the cache\n");
        return 1;
    }

    std::printf("RESULT cached_open_smb_%lldmb_ms: ours=%.1f peer=%.1f ratio=%.2f (peer: the same book from a "
                "local folder; goal: ratio <= 1.2)\n",
                size / (1024 * 1024), smbMs, localMs, smbMs / localMs);
    std::printf("RESULT cached_open_webdav_%lldmb_ms: ours=%.1f peer=%.1f ratio=%.2f (peer: the same book from a "
                "local folder; goal: ratio <= 1.2)\n",
                size / (1024 * 1024), davMs, localMs, davMs / localMs);
    std::printf("RESULT cached_open_webdav_requests_per_opening: ours=%.2f (goal: 1)\n",
                double(davRequests) / runs);
    return 0;
}
