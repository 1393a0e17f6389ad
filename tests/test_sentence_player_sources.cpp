// The sentence player on the real servers the harness starts, with speech made by the test
// (espeak-ng sentences joined with pauses): an SMB audio is downloaded into the cache and its
// analysis files are written beside the cache copy; a WebDAV audio (Basic and Digest) is
// analysed on its cache copy while the player streams it from the server, signed in; a
// download that fails ends loading with "初始化失败：" and leaves nothing under the cache name;
// no credential reaches a console line.
#include "support/dav_access_log.h"
#include "support/reader_window.h"
#include "support/sentence_window.h"
#include "support/test_audio.h"
#include "support/test_support.h"

#include "core/reader_page_args.h"
#include "data/services/audio_analysis_service.h"
#include "data/services/source_file_helper.h"
#include "pages/audio/audio_analysis_page.h"
#include "pages/audio/audio_sentence_page.h"
#include "pages/audio/sentence_playback.h"
#include "platform/audio_backend.h"
#include "platform/audio_player.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>
#include <sys/stat.h>

#include <memory>

namespace {

bool copyShared(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to) && ::chmod(QFile::encodeName(to).constData(), 0666) == 0;
}

} // namespace

class TestSentencePlayerSources : public QObject {
    Q_OBJECT

    QTemporaryDir _scratch;
    QString _speech;
    std::unique_ptr<zvtest::SentenceWindow> _window;
    QString _folder; // this case's folder on the server
    QString _onDisk; // the same folder as the server keeps it on disk

    // A fresh folder on the server (kind "smb" or "dav") holding the speech as speech.mp3.
    void makeFolder(const QString &kind)
    {
        _folder = QStringLiteral("sentence-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        _onDisk = qEnvironmentVariable(kind == QLatin1String("smb") ? "ZV_TEST_SMB_DIR" : "ZV_TEST_DAV_DIR")
            + QLatin1Char('/') + _folder;
        QVERIFY(QDir().mkpath(_onDisk));
        QVERIFY(::chmod(QFile::encodeName(_onDisk).constData(), 0777) == 0);
        QVERIFY(copyShared(_speech, _onDisk + QStringLiteral("/speech.mp3")));
    }

    SourceEntity smbSource(bool wrongPassword = false) const
    {
        SourceEntity s;
        s.id = 900 + qHash(_folder) % 1000;
        s.name = QStringLiteral("NAS");
        s.type = QStringLiteral("smb");
        s.uri = QStringLiteral("smb://%1/%2/%3")
                    .arg(qEnvironmentVariable("ZV_TEST_SMB_HOST"), qEnvironmentVariable("ZV_TEST_SMB_SHARE"), _folder);
        s.username = qEnvironmentVariable("ZV_TEST_SMB_DOMAIN") + QLatin1Char('\\') + qEnvironmentVariable("ZV_TEST_SMB_USER");
        s.password = qEnvironmentVariable("ZV_TEST_SMB_PASSWORD") + (wrongPassword ? QStringLiteral("-wrong") : QString());
        return s;
    }

    SourceEntity davSource(const QString &scheme) const
    {
        SourceEntity s;
        s.id = 1900 + qHash(_folder) % 1000;
        s.name = QStringLiteral("DAV");
        s.type = QStringLiteral("webdav");
        s.uri = qEnvironmentVariable(scheme == QLatin1String("digest") ? "ZV_TEST_DAV_DIGEST_URL" : "ZV_TEST_DAV_BASIC_URL")
            + _folder;
        s.username = qEnvironmentVariable("ZV_TEST_DAV_USER");
        s.password = qEnvironmentVariable("ZV_TEST_DAV_PASSWORD");
        return s;
    }

    void closePages()
    {
        while (_window->navigator()->canPop())
            _window->navigator()->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // No secret of the harness's servers in what was written to the console.
    static void checkNoCredentials(const zvtest::ConsoleCapture &console)
    {
        const QString text = console.text();
        for (const char *name : {"ZV_TEST_SMB_PASSWORD", "ZV_TEST_DAV_PASSWORD"}) {
            const QString secret = qEnvironmentVariable(name);
            QVERIFY(!secret.isEmpty());
            QVERIFY2(!text.contains(secret), name);
        }
        QVERIFY(!text.contains(QStringLiteral("Authorization"), Qt::CaseInsensitive));
        QVERIFY(!text.contains(qEnvironmentVariable("ZV_TEST_DAV_USER") + QLatin1Char(':')));
    }

    // Waits for the analysis screen over the page, checks what it analyses and lets it finish.
    static void analysisRunsOn(zvtest::SentenceWindow &window, int dialogsBefore, const QString &expected)
    {
        QTRY_COMPARE_WITH_TIMEOUT(int(window.dialogsPushed().size()), dialogsBefore + 1, 30000);
        auto *analysis = qobject_cast<AudioAnalysisPage *>(window.dialogsPushed().last());
        QVERIFY(analysis);
        QCOMPARE(analysis->audioPath(), expected);
    }

    // Sentence 0 plays and pauses at its end.
    static void playsSentenceZero(AudioSentencePage *page)
    {
        QVERIFY2(!page->hasError(), qPrintable(page->errorMessage().value_or(QString())));
        QCOMPARE(page->sentencesData()->sentences.size(), 3);
        QVERIFY(page->_hasWaveData());
        const SentenceSegment first = page->sentencesData()->sentences.first();
        QCOMPARE(page->playback().stopMark(), std::optional<qint64>(first.end));
        QTRY_VERIFY_WITH_TIMEOUT(page->player()->position() > first.start + 100, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!page->player()->isPlaying(), 15000);
        QVERIFY2(qAbs(page->player()->position() - first.end) <= 300,
                 qPrintable(QStringLiteral("%1 vs %2").arg(page->player()->position()).arg(first.end)));
    }

private slots:
    void initTestCase()
    {
        ZV_REQUIRE_ENV(smbHost, "ZV_TEST_SMB_HOST");
        ZV_REQUIRE_ENV(smbShare, "ZV_TEST_SMB_SHARE");
        ZV_REQUIRE_ENV(smbDir, "ZV_TEST_SMB_DIR");
        ZV_REQUIRE_ENV(smbPassword, "ZV_TEST_SMB_PASSWORD");
        ZV_REQUIRE_ENV(basic, "ZV_TEST_DAV_BASIC_URL");
        ZV_REQUIRE_ENV(digest, "ZV_TEST_DAV_DIGEST_URL");
        ZV_REQUIRE_ENV(davDir, "ZV_TEST_DAV_DIR");
        ZV_REQUIRE_ENV(davPassword, "ZV_TEST_DAV_PASSWORD");
        ZV_REQUIRE_ENV(tmp, "ZV_TEST_TMP");
        AudioBackend::initialize();
        QVERIFY(_scratch.isValid());
        _speech = _scratch.filePath(QStringLiteral("speech.mp3"));
        const QString made = zvtest::makeSpeechWithPauses(
            _speech, {QStringLiteral("The cat sat on the mat."), QStringLiteral("It was a sunny day."),
                      QStringLiteral("Then the cat went home to sleep.")},
            0.8);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        _window = std::make_unique<zvtest::SentenceWindow>(QSize(1280, 720), zvtest::silentMpvPlayer());
        QVERIFY(_window->ready());
    }

    void cleanup()
    {
        closePages();
        if (!_onDisk.isEmpty())
            QDir(_onDisk).removeRecursively();
        _onDisk.clear();
    }

    // The share's audio comes into the cache, is analysed there and played from there.
    void smbAudioIsPlayedFromItsCacheCopy()
    {
        ZV_CHECKED(makeFolder(QStringLiteral("smb")));
        const SourceEntity source = smbSource();
        const QString cached = SourceFileHelper::cacheFileFor(source, QStringLiteral("/speech.mp3"));
        QFile::remove(cached);
        zvtest::ConsoleCapture console;
        const int dialogsBefore = int(_window->dialogsPushed().size());
        AudioSentencePage *page = _window->push(
            QVariant::fromValue(ReaderPageArgs{source, QStringLiteral("/speech.mp3"), std::nullopt}));
        QVERIFY(page);
        QSignalSpy finished(page, &AudioSentencePage::loadingFinished);
        ZV_CHECKED(analysisRunsOn(*_window, dialogsBefore, cached));
        QVERIFY(finished.count() == 1 || finished.wait(60000));

        QCOMPARE(QFileInfo(cached).size(), QFileInfo(_speech).size());
        QCOMPARE(page->audioLocation().value_or(QString()), cached);
        QCOMPARE(page->analysisInput(), cached);
        // The analysis lies beside the cache copy, and nothing was written on the share.
        QVERIFY(QFileInfo::exists(AudioAnalysisService::sentencesFilePath(cached)));
        QVERIFY(QFileInfo::exists(AudioAnalysisService::waveFilePath(cached)));
        QCOMPARE(QDir(_onDisk).entryList(QDir::Files), QStringList{QStringLiteral("speech.mp3")});
        QCOMPARE(page->shownTitle(), QStringLiteral("speech.mp3"));
        ZV_CHECKED(playsSentenceZero(page));
        ZV_CHECKED(checkNoCredentials(console));

        // Opened again: the cache copy and its analysis are used as they are.
        closePages();
        const QDateTime written = QFileInfo(cached).lastModified();
        page = _window->open(QVariant::fromValue(ReaderPageArgs{source, QStringLiteral("/speech.mp3"), std::nullopt}));
        QVERIFY(page);
        QCOMPARE(int(_window->dialogsPushed().size()), dialogsBefore + 1);
        QCOMPARE(QFileInfo(cached).lastModified(), written);
        ZV_CHECKED(playsSentenceZero(page));
    }

    // A download that fails ends loading with its failure, plays nothing and leaves no file
    // under the cache name.
    void smbDownloadFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("wrongPassword");
        QTest::newRow("no such file on the share") << "/gone.mp3" << false;
        QTest::newRow("a folder, not a file") << "/sub" << false;
        QTest::newRow("sign-in refused") << "/speech.mp3" << true;
    }

    void smbDownloadFailures()
    {
        QFETCH(QString, path);
        QFETCH(bool, wrongPassword);
        ZV_CHECKED(makeFolder(QStringLiteral("smb")));
        QVERIFY(QDir().mkpath(_onDisk + QStringLiteral("/sub")));
        const SourceEntity source = smbSource(wrongPassword);
        const QString cached = SourceFileHelper::cacheFileFor(source, path);
        QFile::remove(cached);
        zvtest::ConsoleCapture console;
        const int dialogsBefore = int(_window->dialogsPushed().size());
        AudioSentencePage *page = _window->open(QVariant::fromValue(ReaderPageArgs{source, path, std::nullopt}));
        QVERIFY(page);
        QVERIFY(page->hasError());
        const QString message = page->errorMessage().value_or(QString());
        QVERIFY2(message.startsWith(QStringLiteral("初始化失败：")), qPrintable(message));
        QCOMPARE(page->errorText()->text(), message);
        QVERIFY(page->errorText()->isVisible());
        QVERIFY(!page->player()->isPlaying());
        QCOMPARE(int(_window->dialogsPushed().size()), dialogsBefore);
        QVERIFY(!QFileInfo::exists(cached) || QFileInfo(cached).isDir());
        QVERIFY(QDir(QFileInfo(cached).absolutePath()).entryList(QDir::Files).isEmpty());
        ZV_CHECKED(checkNoCredentials(console));
        qInfo("%s", qPrintable(message));
    }

    // The server's audio: the analysis runs on the cache copy, the player streams the server's
    // file with the source's sign-in, and the screen keeps only the address without it.
    void webDavAudioIsStreamedAndAnalysedOnItsCacheCopy_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("asUrl"); // the audio given by its full URL on the source's server
        QTest::newRow("Basic") << "basic" << false;
        QTest::newRow("Digest") << "digest" << false;
        QTest::newRow("Digest, the full URL") << "digest" << true;
    }

    void webDavAudioIsStreamedAndAnalysedOnItsCacheCopy()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, asUrl);
        ZV_CHECKED(makeFolder(QStringLiteral("dav")));
        const SourceEntity source = davSource(scheme);
        const QString cached = SourceFileHelper::cacheFileFor(source, QStringLiteral("/speech.mp3"));
        QFile::remove(cached);
        zvtest::DavAccessLog log;
        QVERIFY(log.exists());
        zvtest::ConsoleCapture console;
        const int dialogsBefore = int(_window->dialogsPushed().size());
        const QString path = asUrl ? source.uri + QStringLiteral("/speech.mp3") : QStringLiteral("/speech.mp3");
        AudioSentencePage *page = _window->push(QVariant::fromValue(ReaderPageArgs{source, path, std::nullopt}));
        QVERIFY(page);
        QSignalSpy finished(page, &AudioSentencePage::loadingFinished);
        ZV_CHECKED(analysisRunsOn(*_window, dialogsBefore, cached));
        // The cache copy is complete before the analysis starts.
        QCOMPARE(QFileInfo(cached).size(), QFileInfo(_speech).size());
        const QString audioPath = QLatin1Char('/') + scheme + QLatin1Char('/') + _folder + QStringLiteral("/speech.mp3");
        QTRY_VERIFY(!log.lines(audioPath).filter(QStringLiteral("\"GET ")).isEmpty());
        const int downloads = int(log.lines(audioPath).filter(QStringLiteral("\"GET ")).size());
        QVERIFY(finished.count() == 1 || finished.wait(60000));

        QCOMPARE(page->analysisInput(), cached);
        QVERIFY(QFileInfo::exists(AudioAnalysisService::sentencesFilePath(cached)));
        QVERIFY(QFileInfo::exists(AudioAnalysisService::waveFilePath(cached)));
        QCOMPARE(page->audioLocation().value_or(QString()), source.uri + QStringLiteral("/speech.mp3"));
        QCOMPARE(page->shownTitle(), QStringLiteral("speech.mp3"));
        ZV_CHECKED(playsSentenceZero(page));

        // The player read the server's file itself, signed in as the source's user.
        const QStringList reads = log.lines(audioPath).filter(QStringLiteral("\"GET "));
        QVERIFY2(reads.size() > downloads, qPrintable(reads.join(QLatin1Char('\n'))));
        for (const QString &line : reads.mid(downloads)) {
            const int status = zvtest::DavAccessLog::status(line);
            QVERIFY2(status == 200 || status == 206, qPrintable(line));
            QCOMPARE(zvtest::DavAccessLog::user(line), qEnvironmentVariable("ZV_TEST_DAV_USER"));
        }
        ZV_CHECKED(checkNoCredentials(console));
    }

    void webDavDownloadFailure()
    {
        ZV_CHECKED(makeFolder(QStringLiteral("dav")));
        const SourceEntity source = davSource(QStringLiteral("basic"));
        const QString cached = SourceFileHelper::cacheFileFor(source, QStringLiteral("/gone.mp3"));
        zvtest::ConsoleCapture console;
        AudioSentencePage *page =
            _window->open(QVariant::fromValue(ReaderPageArgs{source, QStringLiteral("/gone.mp3"), std::nullopt}));
        QVERIFY(page);
        QVERIFY(page->hasError());
        const QString message = page->errorMessage().value_or(QString());
        QVERIFY2(message.startsWith(QStringLiteral("初始化失败：")), qPrintable(message));
        QVERIFY(!page->player()->isPlaying());
        QVERIFY(!QFileInfo::exists(cached));
        ZV_CHECKED(checkNoCredentials(console));
        qInfo("%s", qPrintable(message));
    }

    // Closed while the share's audio is still coming (the server held still meanwhile): the
    // download ends on its own, into the cache for the next opening, and touches neither the
    // closed screen nor its player.
    void closedWhileDownloading()
    {
        ZV_REQUIRE_ENV(pidText, "ZV_TEST_SMBD_PID");
        const pid_t smbd = pid_t(pidText.toLongLong());
        QVERIFY(smbd > 1);
        ZV_CHECKED(makeFolder(QStringLiteral("smb")));
        const SourceEntity source = smbSource();
        const QString cached = SourceFileHelper::cacheFileFor(source, QStringLiteral("/speech.mp3"));
        QFile::remove(cached);
        const int dialogsBefore = int(_window->dialogsPushed().size());
        zvtest::ConsoleCapture console;

        QVERIFY(::kill(smbd, SIGSTOP) == 0);
        auto resume = qScopeGuard([smbd] { ::kill(smbd, SIGCONT); });
        QPointer<AudioSentencePage> page = _window->push(
            QVariant::fromValue(ReaderPageArgs{source, QStringLiteral("/speech.mp3"), std::nullopt}));
        QVERIFY(page);
        QSignalSpy finished(page.data(), &AudioSentencePage::loadingFinished);
        QTest::qWait(300);
        QVERIFY(page->isLoading());
        QVERIFY(page->args().source.has_value());
        _window->navigator()->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!page);
        resume.dismiss();
        ::kill(smbd, SIGCONT);

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(cached).size() == QFileInfo(_speech).size(), 30000);
        QTest::qWait(200);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(int(_window->dialogsPushed().size()), dialogsBefore);
        QVERIFY(!_window->navigator()->canPop());
        QVERIFY2(!console.contains(QStringLiteral("初始化失败")), qPrintable(console.text()));
    }
};

ZV_TEST_MAIN(TestSentencePlayerSources)
#include "test_sentence_player_sources.moc"
