// Peak memory of paging through a 300-page picture book the way the reader pages: for each
// page in turn the page becomes the current one and it and its two neighbours are asked for a
// 1920x1080 box through PageRenderCache, and awaited. The figure is the process's peak
// resident size (VmHWM) at the end; the book is written by a child process first so the
// writer's memory is not counted. The peer is `pdftoppm` rendering the same 300 pages to the
// same pixel size as JPEG (quality 90), its peak resident size taken from wait4(). Figures in MB.
//
// A second figure pages through the same book on the reader screen itself, in a 1920x1080
// window (spreads), one Right key per spread, each move waited for with its pages rendered;
// it runs in a child process of its own so its peak is not mixed with the first.
//
// Usage: bench_reader_memory [pages]   (ZV_TEST_TMP, if set, holds the temp folder)

#include "core/app_routes.h"
#include "pages/reader/page_render_cache.h"
#include "pages/reader/reader_page.h"
#include "platform/audio_backend.h"
#include "platform/pdf_renderer.h"
#include "utils/diagnostics.h"
#include "widgets/paging_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QTest>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <QCoroFuture>
#include <QCoroTask>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr QSizeF kPagePoints(842, 595); // a landscape picture book page
constexpr double kBoxWidth = 1920;
constexpr double kBoxHeight = 1080;
constexpr double kLimitMb = 250;

QImage photoLikeImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width;
            const double fy = double(y) / height;
            const int grain = int(random.bounded(24)) - 12;
            const int r = int(128 + 100 * std::sin(fx * 6.1 + fy * 2.3)) + grain;
            const int g = int(140 + 90 * std::sin(fy * 5.3 - fx * 1.7)) + grain;
            const int b = int(120 + 110 * std::cos((fx + fy) * 4.2)) + grain;
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    return image;
}

// Every page gets a picture of its own (as in a real book, where the renderer cannot share one
// decoded image between pages): the base photo with page-specific shapes drawn over it.
void writeBook(const QString &file, int pages)
{
    QPdfWriter writer(file);
    writer.setResolution(72); // painter units are points
    writer.setPageSize(QPageSize(kPagePoints, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    const QImage base = photoLikeImage(800, 600);
    QPainter painter(&writer);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont text;
    text.setPointSizeF(18);
    for (int i = 1; i <= pages; ++i) {
        if (i > 1)
            writer.newPage();
        const QRectF page(QPointF(0, 0), kPagePoints);
        QLinearGradient sky(page.topLeft(), page.bottomLeft());
        sky.setColorAt(0, QColor::fromHsv((i * 37) % 360, 70, 250));
        sky.setColorAt(1, QColor(255, 250, 235));
        painter.fillRect(page, sky);

        QImage photo = base.copy();
        {
            QPainter over(&photo);
            over.setPen(Qt::NoPen);
            over.setBrush(QColor::fromHsv((i * 53) % 360, 200, 230));
            over.drawEllipse(QPointF((i * 97) % 800, (i * 61) % 600), 90, 70);
            over.setBrush(QColor::fromHsv((i * 17) % 360, 160, 120));
            over.drawRect(QRectF((i * 43) % 700, (i * 29) % 500, 120, 90));
        }
        painter.drawImage(QRectF(40, 40, 480, 360), photo);

        QPainterPath hills;
        hills.moveTo(0, 470);
        for (int k = 0; k < 6; ++k)
            hills.cubicTo(k * 140 + 40, 400 + (k % 2) * 60, k * 140 + 100, 520 - ((k + i) % 3) * 40, (k + 1) * 140, 470);
        hills.lineTo(kPagePoints.width(), kPagePoints.height());
        hills.lineTo(0, kPagePoints.height());
        hills.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(90, 160, 80));
        painter.drawPath(hills);

        painter.setPen(QColor(40, 30, 20));
        painter.setFont(text);
        painter.drawText(QRectF(40, 455, 760, 110), Qt::AlignLeft | Qt::TextWordWrap,
                         QStringLiteral("小猫沿着小路慢慢地走。The little cat walks along the path, page %1.").arg(i));
    }
}

// Runs a coroutine to completion on a nested loop; rethrows its failure.
template <class T>
T await(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            value = co_await std::move(t);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<void> running = runner(std::move(task));
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

// Pages through the whole book as the reader does; the number of renders that failed.
QCoro::Task<int> pageThrough(QString file)
{
    std::shared_ptr<PdfRenderer> document = co_await PdfRenderer::open(file);
    const int pageCount = document->pageCount();
    int current = 1;
    int failures = 0;
    PageRenderCache cache;
    cache.setDocument(document);
    cache.setCurrentPageProvider([&current] { return current; });
    for (int page = 1; page <= pageCount; ++page) {
        current = page;
        QList<QFuture<RenderedPage>> asked;
        asked << cache.renderPageImage(page, kBoxHeight, kBoxWidth);
        if (page > 1)
            asked << cache.renderPageImage(page - 1, kBoxHeight, kBoxWidth);
        if (page < pageCount)
            asked << cache.renderPageImage(page + 1, kBoxHeight, kBoxWidth);
        for (QFuture<RenderedPage> &future : asked) {
            try {
                co_await future;
            } catch (...) {
                ++failures;
            }
        }
    }
    document->close();
    co_return failures;
}

// A field of /proc/self/status in kB, or -1.
long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Runs a program to its end with its output discarded; its peak resident size in kB, or -1.
long childPeakKb(const QStringList &command)
{
    std::vector<QByteArray> args;
    for (const QString &a : command)
        args.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (FILE *null = std::fopen("/dev/null", "w")) {
            dup2(fileno(null), STDOUT_FILENO);
            dup2(fileno(null), STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// Pages through the book on the reader screen; the peak resident size in kB, or -1.
long pageThroughOnScreen(const QString &book)
{
    AudioBackend::initialize();
    Diagnostics::setSink([](const QString &) {});
    QStackedWidget stack;
    RouteObserver observer;
    const auto makeReader = [] {
        return new ReaderPage(nullptr, [](QObject *parent) -> AudioPlayer * {
            MpvAudioPlayer::Options options;
            options.audioOutput = QStringLiteral("null");
            return new MpvAudioPlayer(options, parent);
        });
    };
    QHash<QString, RouteFactory> routes{{AppRoutes::home, [] { return new RoutePage; }},
                                        {AppRoutes::reader, makeReader}};
    auto *nav = new Navigator(&stack, routes, &observer, &stack);
    QCoro::Task<QVariant> home = nav->push(AppRoutes::home);
    Q_UNUSED(home);
    stack.resize(int(kBoxWidth), int(kBoxHeight));
    stack.show();
    if (!QTest::qWaitForWindowExposed(&stack))
        return -1;
    SourceEntity source;
    source.id = 1;
    source.type = QStringLiteral("recent");
    QCoro::Task<QVariant> pushed = nav->push(AppRoutes::reader, QVariant::fromValue(ReaderPageArgs{source, book, std::nullopt}));
    Q_UNUSED(pushed);
    auto *page = qobject_cast<ReaderPage *>(nav->currentRoute()->page());
    if (!page || !QTest::qWaitFor([&] { return !page->isLoading(); }, 120000) || page->loadFailed())
        return -1;
    PagingView *view = page->isWide() ? page->spreadView() : page->singlePageView();
    const auto shownPagesRendered = [&] {
        const QList<Spread> &spreads = page->spreads();
        const int item = view->currentItem();
        if (page->isWide()) {
            const Spread s = spreads.at(item);
            return page->renderCache()->cached(s.left) && (!s.right || page->renderCache()->cached(*s.right));
        }
        return page->renderCache()->cached(item + 1) != nullptr;
    };
    for (int item = 0; item + 1 < view->itemCount(); ++item) {
        if (!QTest::qWaitFor([&] { return !view->isAnimating() && shownPagesRendered(); }, 60000))
            return -1;
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(page->bookView(), &down);
        QApplication::sendEvent(page->bookView(), &up);
        if (!QTest::qWaitFor([&] { return view->currentItem() == item + 1; }, 60000))
            return -1;
    }
    if (!QTest::qWaitFor([&] { return !view->isAnimating() && shownPagesRendered(); }, 60000))
        return -1;
    return statusKb("VmHWM");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && std::strcmp(argv[1], "--write-book") == 0) {
        QGuiApplication app(argc, argv);
        writeBook(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toInt());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--screen") == 0) {
        QApplication app(argc, argv);
        std::printf("%ld\n", pageThroughOnScreen(QString::fromLocal8Bit(argv[2])));
        return 0;
    }
    QGuiApplication app(argc, argv);
    const int pages = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 300;
    const QString base = qEnvironmentVariableIsEmpty("ZV_TEST_TMP") ? QDir::tempPath() : qEnvironmentVariable("ZV_TEST_TMP");
    QTemporaryDir dir(base + QStringLiteral("/bench-reader-memory-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_reader_memory: no temp folder under %s\n", qPrintable(base));
        return 1;
    }
    const QString book = dir.filePath(QStringLiteral("book.pdf"));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--write-book"), book, QString::number(pages)});
    if (!writer.waitForFinished(-1) || writer.exitCode() != 0 || !QFile::exists(book)) {
        std::fprintf(stderr, "bench_reader_memory: could not write the book\n");
        return 1;
    }

    const long startKb = statusKb("VmRSS");
    int failures = 0;
    try {
        failures = await(pageThrough(book));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_reader_memory: paging failed: %s\n", e.what());
        return 1;
    }
    const long oursKb = statusKb("VmHWM");
    if (failures > 0 || oursKb < 0) {
        std::fprintf(stderr, "bench_reader_memory: %d renders failed\n", failures);
        return 1;
    }

    const QSize size = PageRenderCache::renderSizeFor(kPagePoints, kBoxHeight, kBoxWidth);
    QDir(dir.path()).mkdir(QStringLiteral("peer"));
    const long peerKb = childPeakKb({QStringLiteral("pdftoppm"), QStringLiteral("-scale-to-x"),
                                     QString::number(size.width()), QStringLiteral("-scale-to-y"),
                                     QString::number(size.height()), QStringLiteral("-jpeg"), QStringLiteral("-jpegopt"),
                                     QStringLiteral("quality=90"), book, dir.filePath(QStringLiteral("peer/p"))});
    if (peerKb < 0) {
        std::fprintf(stderr, "bench_reader_memory: pdftoppm failed\n");
        return 1;
    }
    const double oursMb = oursKb / 1024.0;
    const double peerMb = peerKb / 1024.0;
    std::printf("%d pages of %gx%g pt rendered at %dx%d; resident before paging %.1f MB\n", pages,
                kPagePoints.width(), kPagePoints.height(), size.width(), size.height(), startKb / 1024.0);
    std::printf("RESULT reader_memory_%d_pages: ours=%.1f peer=%.1f ratio=%.2f\n", pages, oursMb, peerMb,
                oursMb / peerMb);
    std::printf("reader_memory_%d_pages within %.0f MB: %s\n", pages, kLimitMb, oursMb <= kLimitMb ? "yes" : "no");

    QProcess screen;
    screen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    screen.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--screen"), book});
    const long screenKb = screen.waitForFinished(-1) && screen.exitCode() == 0
        ? QString::fromLatin1(screen.readAllStandardOutput()).trimmed().toLong()
        : -1;
    if (screenKb <= 0) {
        std::fprintf(stderr, "bench_reader_memory: paging on the reader screen failed\n");
        return 1;
    }
    const double screenMb = screenKb / 1024.0;
    std::printf("RESULT reader_screen_memory_%d_pages: ours=%.1f peer=%.1f ratio=%.2f\n", pages, screenMb, peerMb,
                screenMb / peerMb);
    std::printf("reader_screen_memory_%d_pages within %.0f MB: %s\n", pages, kLimitMb,
                screenMb <= kLimitMb ? "yes" : "no");
    return 0;
}
