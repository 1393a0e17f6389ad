#include "support/reader_window.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "pages/reader/page_render_cache.h"
#include "platform/audio_backend.h"
#include "platform/pdf_file_check.h"
#include "platform/pdf_renderer.h"
#include "utils/app_error.h"
#include "data/services/thumbnail_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPdfDocument>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

bool isWhite(QRgb c)
{
    return qRed(c) > 245 && qGreen(c) > 245 && qBlue(c) > 245;
}

bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Every Qt message while it lives, from any thread: Poppler's own output goes there unless
// it is caught.
class QtMessages {
public:
    QtMessages()
    {
        QMutexLocker lock(&mutex);
        texts.clear();
        _previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            QMutexLocker lock(&mutex);
            texts << text;
        });
    }
    ~QtMessages() { qInstallMessageHandler(_previous); }
    static QStringList all()
    {
        QMutexLocker lock(&mutex);
        return texts;
    }

private:
    static inline QMutex mutex;
    static inline QStringList texts;
    QtMessageHandler _previous = nullptr;
};

// Whether Qt PDF itself opens the file (asked on the render thread, like every PDF call).
bool qtPdfOpens(const QString &file)
{
    auto job = [file] {
        QPdfDocument document;
        return document.load(file) == QPdfDocument::Error::None;
    };
    return zvtest::await(PdfRenderer::renderExecutor().run(job));
}

} // namespace

// Files that Qt PDF refuses but other desktop readers open are opened through Poppler, behind
// the same renderer, for every user of it: the renderer itself, the reader's page cache, the
// thumbnails and the reader. Qt PDF stays first; what neither engine opens fails as before.
class TestPdfFallback : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _book; // three pages: 300 x 400, 500 x 300, 300 x 400 points, each marked red at its top left
    int _files = 0;

    // Runs qpdf; the empty string when it worked.
    static QString qpdf(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("qpdf"), arguments);
        if (!process.waitForFinished(60000))
            return QStringLiteral("qpdf did not finish: ") + process.errorString();
        // 3: warnings only.
        if (process.exitStatus() != QProcess::NormalExit || (process.exitCode() != 0 && process.exitCode() != 3))
            return QStringLiteral("qpdf failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return {};
    }

    // The test book, damaged or encrypted as `kind` says, in a file of its own.
    QString variant(const QString &kind)
    {
        const QString file = _dir.filePath(QStringLiteral("%1-%2.pdf").arg(kind).arg(++_files));
        const QByteArray plain = bytesOf(_book);
        const qsizetype xref = plain.lastIndexOf("\nxref") + 1;
        const qsizetype trailer = plain.lastIndexOf("trailer");
        const qsizetype root = plain.indexOf("/Root", trailer);
        const qsizetype startxref = plain.lastIndexOf("startxref");
        // The table and startxref cut out; the trailer stays.
        const QByteArray cut = plain.left(xref) + plain.mid(trailer, startxref - trailer) + "%%EOF\n";
        // A saved HTTP answer in front of the file: every offset of its table is wrong, and the
        // header is past the first kilobyte.
        QByteArray leadingBlock = "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n";
        while (leadingBlock.size() < 1500)
            leadingBlock += "X-Padding: " + QByteArray(60, 'x') + "\r\n";
        leadingBlock += "\r\n";

        QByteArray bytes;
        if (kind == QLatin1String("aes256") || kind == QLatin1String("aes256-perms")
            || kind == QLatin1String("locked")) {
            const QString user = kind == QLatin1String("locked") ? QStringLiteral("only-with-this") : QString();
            const QString failed = qpdf({QStringLiteral("--encrypt"), user, QStringLiteral("owner"), QStringLiteral("256"),
                                         QStringLiteral("--"), _book, file});
            if (!failed.isEmpty()) {
                qWarning("%s", qPrintable(failed));
                return {};
            }
            bytes = bytesOf(file);
            if (kind == QLatin1String("aes256-perms")) {
                // The permissions edited in /P after encryption (tools that "unlock" printing
                // do this); /Perms still holds the old ones. Same length: offsets stay right.
                const qsizetype at = bytes.indexOf("/P -4 /Perms");
                if (at < 0)
                    return {};
                bytes.replace(at, 5, "/P -8");
            }
        } else if (kind == QLatin1String("encrypt-no-keys")) {
            bytes = plain;
            bytes.insert(root, "/Encrypt << /Filter /Standard /V 2 /R 3 /Length 128 /P -4 >>\n");
        } else if (kind == QLatin1String("cut")) {
            bytes = cut;
        } else if (kind == QLatin1String("cut-all")) {
            bytes = plain.left(xref);
        } else if (kind == QLatin1String("block-cut")) {
            bytes = leadingBlock + cut;
        } else if (kind == QLatin1String("block")) {
            bytes = leadingBlock + plain;
        } else if (kind == QLatin1String("not-a-pdf")) {
            bytes = "这不是 PDF, just text.\n";
        } else if (kind == QLatin1String("missing")) {
            return file;
        }
        if (xref <= 0 || trailer < xref || root < trailer || startxref < root || !writeBytes(file, bytes))
            return {};
        return file;
    }

    static void expectRefused(const QString &file, const QString &reason)
    {
        try {
            zvtest::await(PdfRenderer::open(file));
            QFAIL("the file was opened");
        } catch (const AppError &e) {
            QCOMPARE(e.kind(), ErrorKind::pdf);
            QCOMPARE(e.message(), QStringLiteral("cannot open PDF (%1): %2").arg(reason, file));
        }
    }

    // Page 1 at its size in points: the mark is red, the rest white.
    void verifyFirstPage(const QImage &image, QSize size)
    {
        QCOMPARE(image.size(), size);
        QVERIFY2(isRed(image.pixel(5, 5)), qPrintable(QString::number(image.pixel(5, 5), 16)));
        QVERIFY(isWhite(image.pixel(size.width() - 5, size.height() - 5)));
        QVERIFY(isWhite(image.pixel(size.width() / 2, size.height() / 2)));
    }

private slots:
    void initTestCase()
    {
        AudioBackend::initialize();
        QVERIFY(_dir.isValid());
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty(), "qpdf is not installed");
        _book = _dir.filePath(QStringLiteral("book.pdf"));
        zvtest::writeMarkedPdf(_book, {QSizeF(300, 400), QSizeF(500, 300), QSizeF(300, 400)});
        QVERIFY(QFileInfo(_book).size() > 0);
    }

    void opensWhatQtPdfRefuses_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("qtPdfReason"); // empty: Qt PDF opens it itself
        QTest::addColumn<bool>("damaged");        // Poppler complains while repairing it
        QTest::newRow("AES-256 R6, empty user password, /P unlike /Perms")
            << "aes256-perms" << "password protected" << false;
        QTest::newRow("broken encryption dictionary") << "encrypt-no-keys" << "password protected" << true;
        // Qt PDF stays first for what it can open.
        QTest::newRow("AES-256 R6, empty user password") << "aes256" << "" << false;
        QTest::newRow("cross-reference table and startxref cut") << "cut" << "" << false;
    }
    void opensWhatQtPdfRefuses()
    {
        QFETCH(QString, kind);
        QFETCH(QString, qtPdfReason);
        QFETCH(bool, damaged);
        const QString file = variant(kind);
        QVERIFY2(!file.isEmpty(), "the fixture could not be made");
        QCOMPARE(qtPdfOpens(file), qtPdfReason.isEmpty());

        zvtest::ConsoleCapture console;
        QtMessages messages;
        {
            std::shared_ptr<PdfRenderer> pdf;
            try {
                pdf = zvtest::await(PdfRenderer::open(file));
            } catch (const std::exception &e) {
                QFAIL(qPrintable(describeError(e)));
            }
            QCOMPARE(pdf->pageCount(), 3);
            QCOMPARE(pdf->pageSize(0).toSize(), QSize(300, 400));
            QCOMPARE(pdf->pageSize(1).toSize(), QSize(500, 300));
            ZV_CHECKED(verifyFirstPage(zvtest::await(pdf->renderPage(0, QSize(300, 400))), QSize(300, 400)));
            QVERIFY(PdfRenderer::lastCallThread() != QThread::currentThread());
            const std::optional<EncodedPage> landscape = zvtest::await(pdf->renderPageJpeg(1, QSize(500, 300), 90));
            QVERIFY(landscape && !landscape->jpeg.isEmpty());
            QVERIFY(isRed(landscape->image.pixel(10, 10)));
            QVERIFY(isWhite(landscape->image.pixel(400, 200)));

            // The reader's page cache renders from the same document.
            PageRenderCache cache;
            cache.setDocument(pdf);
            cache.setCurrentPageProvider([] { return 3; });
            QFuture<RenderedPage> rendered = cache.renderPageImage(3, 800, 600);
            QTRY_VERIFY_WITH_TIMEOUT(rendered.isFinished(), 30000);
            const RenderedPage page = rendered.result();
            QCOMPARE(QSize(page.width, page.height), QSize(600, 800));
            QVERIFY(!page.jpeg.isEmpty());
            ZV_CHECKED(verifyFirstPage(page.image, QSize(600, 800)));
            pdf->close();
        }

        // The thumbnail opens the file again, on its own.
        SourceEntity source;
        source.id = 9000 + _files;
        const QString bookPath = QStringLiteral("/%1.pdf").arg(kind);
        const QString thumb = ThumbnailHelper::getBookThumbPath(source, bookPath);
        QFile::remove(thumb);
        zvtest::await(ThumbnailHelper::ensurePdfThumbnail(file, bookPath, source));
        const QImage thumbnail(thumb);
        QCOMPARE(thumbnail.size(), QSize(400, 533));
        QVERIFY(isRed(thumbnail.pixel(5, 5)));

        // One console line for the file, however often it was opened, and none of Poppler's
        // own messages anywhere.
        const QStringList lines = console.lines().filter(QStringLiteral("PdfRenderer: "));
        if (qtPdfReason.isEmpty()) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].startsWith(QStringLiteral("PdfRenderer: Qt PDF refused ") + file + QStringLiteral(" (")
                                         + qtPdfReason + QStringLiteral("); opened it with Poppler")),
                     qPrintable(lines[0]));
            QCOMPARE(lines[0].contains(QStringLiteral("; parser warnings: ")), damaged);
            QVERIFY(!lines[0].contains(QLatin1Char('\n')));
        }
        QVERIFY2(QtMessages::all().isEmpty(), qPrintable(QtMessages::all().join(QLatin1Char('\n'))));
        QVERIFY(!console.contains(QStringLiteral("生成缩略图失败")));
    }

    // What truly needs a password, or what neither engine opens, fails with Qt PDF's reason as
    // before, and prints nothing of its own.
    void refusedByBothKeepsItsReason_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("user password") << "locked" << "password protected";
        QTest::newRow("cross-reference table, trailer and startxref cut") << "cut-all" << "invalid file format";
        // Refused before any engine sees them (see refusedBeforeTheRenderThread).
        QTest::newRow("not a PDF") << "not-a-pdf" << "not a PDF file";
        QTest::newRow("header past the first kilobyte, table cut") << "block-cut" << "not a PDF file";
        QTest::newRow("header past the first kilobyte") << "block" << "not a PDF file";
        QTest::newRow("missing") << "missing" << "file not found";
    }
    void refusedByBothKeepsItsReason()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString file = variant(kind);
        QVERIFY2(!file.isEmpty(), "the fixture could not be made");
        zvtest::ConsoleCapture console;
        QtMessages messages;
        ZV_CHECKED(expectRefused(file, reason));
        QVERIFY2(console.lines().isEmpty(), qPrintable(console.text()));
        QVERIFY2(QtMessages::all().isEmpty(), qPrintable(QtMessages::all().join(QLatin1Char('\n'))));
    }

    // What is no PDF, or a damaged PDF whose repair would read gigabytes, is refused before it
    // reaches the one render thread: the refusal comes while that thread is still busy with
    // another book's work. Sparse files cost no disk.
    void refusedBeforeTheRenderThread_data()
    {
        QTest::addColumn<QByteArray>("start"); // the file's first bytes; the rest is zeros
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("reason");
        constexpr qint64 tenGb = 10LL * 1024 * 1024 * 1024;
        QTest::newRow("10 GB of zeros named .pdf") << QByteArray() << tenGb << "not a PDF file";
        QTest::newRow("10 GB, a PDF header, then nothing") << QByteArray("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n") << tenGb
                                                          << "damaged, too large to repair";
        QTest::newRow("65 MB, a PDF header, no trailer")
            << QByteArray("%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n") << qint64(65) * 1024 * 1024
            << "damaged, too large to repair";
    }
    void refusedBeforeTheRenderThread()
    {
        QFETCH(QByteArray, start);
        QFETCH(qint64, size);
        QFETCH(QString, reason);
        const QString file = _dir.filePath(QStringLiteral("huge-%1.pdf").arg(++_files));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(start), start.size());
            QVERIFY(f.resize(size));
        }
        // The render thread is held until the refusal has come.
        QSemaphore release;
        auto hold = [&release] { release.acquire(); };
        QFuture<serial_executor_detail::Outcome<void>> held = PdfRenderer::renderExecutor().submit(hold);
        ZV_CHECKED(expectRefused(file, reason));
        QVERIFY(!held.isFinished());
        release.release();
        held.waitForFinished();
        QFile::remove(file);
    }

    void fileCheckVerdicts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("verdict");
        QTest::newRow("intact") << "plain" << int(PdfFileCheck::Verdict::readable);
        QTest::newRow("encrypted, intact table") << "aes256" << int(PdfFileCheck::Verdict::readable);
        QTest::newRow("table cut, small") << "cut" << int(PdfFileCheck::Verdict::repairable);
        QTest::newRow("all cut, small") << "cut-all" << int(PdfFileCheck::Verdict::repairable);
        QTest::newRow("text") << "not-a-pdf" << int(PdfFileCheck::Verdict::notPdf);
        QTest::newRow("header after 1.5 KB") << "block" << int(PdfFileCheck::Verdict::notPdf);
        QTest::newRow("missing") << "missing" << int(PdfFileCheck::Verdict::missing);
    }
    void fileCheckVerdicts()
    {
        QFETCH(QString, kind);
        QFETCH(int, verdict);
        const QString file = kind == QLatin1String("plain") ? _book : variant(kind);
        QVERIFY2(!file.isEmpty(), "the fixture could not be made");
        QCOMPARE(int(PdfFileCheck::inspect(file)), verdict);
    }

    // The reader opens such a book like any other and shows its pages.
    void readerOpensADamagedBook()
    {
        const QString folder = _dir.filePath(QStringLiteral("shelf"));
        QVERIFY(QDir().mkpath(folder));
        const QString damaged = variant(QStringLiteral("encrypt-no-keys"));
        QVERIFY(QFile::rename(damaged, folder + QStringLiteral("/Damaged.pdf")));

        zvtest::ConsoleCapture console;
        zvtest::ReaderWindow window(QSize(1280, 720));
        QVERIFY(window.exposed());
        ReaderPage *reader = window.open(ReaderPageArgs{zvtest::localFolderSource(folder, 77),
                                                        QStringLiteral("/Damaged.pdf"), std::nullopt});
        QVERIFY(reader);
        QVERIFY(!reader->loadFailed());
        QCOMPARE(reader->pageCount(), 3);
        QVERIFY(!console.contains(QStringLiteral("Reader init error: ")));
        QCOMPARE(console.lines().filter(QStringLiteral("PdfRenderer: Qt PDF refused ")).size(), 1);
    }
};

ZV_TEST_MAIN(TestPdfFallback)
#include "test_pdf_fallback.moc"
