// Lists a local folder of 10,000 files (books, their audio and sync files, and files of other
// types) through the local source back end and through `find DIR -maxdepth 1`, best of several runs each,
// and prints the ratio. The console lines of the listing go to a sink that discards them, so
// the speed of a terminal is not part of the figure (building the lines still is).
//
// Usage: bench_local_listing [file count]   (ZV_TEST_TMP, if set, holds the temp folder)

#include "data/sources/source_backend.h"
#include "data/sources/source_backends.h"
#include "utils/diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

constexpr int runs = 11;

bool fillFolder(const QString &dir, int count)
{
    // Four files per book: PDF, MP3, sync file, and a cover image the listing leaves out.
    static const char *suffixes[] = {".pdf", ".mp3", ".sync.json", ".jpg"};
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1/Book %2%3").arg(dir).arg(i / 4, 5, 10, QLatin1Char('0'))
                                 .arg(QLatin1String(suffixes[i % 4]));
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

double bestOf(const std::function<bool()> &run)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        if (!run())
            return -1;
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const QString base = qEnvironmentVariableIsEmpty("ZV_TEST_TMP") ? QDir::tempPath() : qEnvironmentVariable("ZV_TEST_TMP");
    QTemporaryDir dir(base + QStringLiteral("/bench-local-XXXXXX"));
    if (!dir.isValid() || !fillFolder(dir.path(), count)) {
        std::fprintf(stderr, "bench_local_listing: could not create %d files under %s\n", count, qPrintable(base));
        return 1;
    }

    Diagnostics::setSink([](const QString &) {});
    SourceEntity source;
    source.id = 1;
    source.type = QStringLiteral("local_custom");
    source.uri = dir.path();
    const std::shared_ptr<SourceBackend> backend = SourceBackends::make(source);
    qsizetype entries = 0;
    const double ours = bestOf([&] {
        entries = QCoro::waitFor(backend->list(QStringLiteral("/"))).entries.size();
        return entries == count / 4;
    });
    Diagnostics::setSink(nullptr);

    qsizetype lines = 0;
    const double peer = bestOf([&] {
        QProcess find;
        find.start(QStringLiteral("find"), {dir.path(), QStringLiteral("-maxdepth"), QStringLiteral("1")});
        if (!find.waitForFinished(-1) || find.exitCode() != 0)
            return false;
        lines = find.readAllStandardOutput().count('\n');
        return lines == count + 1;
    });

    if (ours < 0 || peer < 0) {
        std::fprintf(stderr, "bench_local_listing: a run failed (entries=%lld, find lines=%lld)\n",
                     static_cast<long long>(entries), static_cast<long long>(lines));
        return 1;
    }
    std::printf("RESULT local_listing_%d_files: ours=%.2f peer=%.2f ratio=%.2f\n", count, ours, peer, ours / peer);
    return 0;
}
