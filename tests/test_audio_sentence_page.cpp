// The sentence player's loading and playback on real libmpv (silent output) with speech made by
// the test (espeak-ng sentences joined with pauses): sentence 0 plays and pauses at its end, a
// missing or unreadable analysis runs once on the analysis screen, cancelling it ends loading, every argument
// form of the route, the failure texts, and a screen closed while loading.
#include "support/reader_window.h"
#include "support/sentence_window.h"
#include "support/test_audio.h"
#include "support/test_audio_player.h"
#include "support/test_support.h"

#include "core/reader_page_args.h"
#include "data/services/audio_analysis_service.h"
#include "pages/audio/audio_analysis_page.h"
#include "pages/audio/audio_sentence_page.h"
#include "platform/audio_backend.h"
#include "platform/audio_player.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

namespace {

// Holds a player's opening until released.
class OpenGate : public QObject {
    Q_OBJECT
signals:
    // Emitted on the gate by the closing test; a coroutine suspended on it in
    // GatedPlayer::openFile then resumes.
    void released();
};

// A test player whose opening waits at the gate; it touches nothing of its own after the wait,
// so it may be gone by then.
class GatedPlayer : public TestAudioPlayer {
    Q_OBJECT
public:
    // The gate is borrowed, so it has to outlive the player and also a wait that is still pending
    // after the player is gone.
    GatedPlayer(OpenGate *gate, QObject *parent) : TestAudioPlayer(parent), _gate(gate) {}

    // Replaces the real opening: the base class is not called, so no audio is loaded. The path is
    // read only before the suspension, because the reference may dangle once the coroutine
    // resumes.
    QCoro::Task<void> openFile(const QString &path) override
    {
        // Sent before the coroutine suspends. A test waiting for it in an event loop gets control
        // back only after this function has reached its wait, so closing the page then really
        // happens in the middle of an opening.
        emit openingStarted(path);
        // Copied into the coroutine's own frame, which survives the player's deletion.
        OpenGate *gate = _gate;
        co_await qCoro(gate, &OpenGate::released);
    }

signals:
    void openingStarted(const QString &path);

private:
    // Not owned.
    OpenGate *_gate;
};

// Copies a file, creating the target folder and replacing an existing target. Only the copy's
// result is returned; a folder that could not be made or an old file that could not be removed
// shows up as a failed copy.
bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    // QFile::copy refuses to overwrite, so an old target has to go first.
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

// All cases but the last share one window, one temporary folder and one generated speech file.
// Cases that create or break analysis files work on a copy in a folder of their own, so that the
// analysed folder stays intact for the others. Pages left open by a case are closed in cleanup().
class TestAudioSentencePage : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _speech; // three sentences, 0.8 s apart, without analysis files
    QList<zvtest::Span> _spans;
    // The cases that expect no analysis screen rely on these files, so no case should change them.
    QString _analysed; // folder with speech.mp3 and both analysis files
    // Declared after the temporary folder and so destroyed before it: the pages and their player
    // are gone when the audio files are deleted.
    std::unique_ptr<zvtest::SentenceWindow> _window;

    // Only builds the path; the folder itself is created by copyFile() or by the case.
    QString folder(const QString &name) const { return QDir(_dir.path()).filePath(name); }

    // Pops every page above the root, so that the next case starts from the same navigator state.
    void closePages()
    {
        while (_window->navigator()->canPop())
            _window->navigator()->pop();
        // Carries out deletions queued with deleteLater() now. Otherwise a closed page and its
        // player could live on into the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    // Runs once before all cases, and its order matters: the speech must exist before it is
    // copied, and the copy before it is analysed.
    void initTestCase()
    {
        AudioBackend::initialize();
        QVERIFY(_dir.isValid());
        _speech = folder(QStringLiteral("speech.mp3"));
        // An empty result means success; otherwise it holds the reason, which the check below
        // prints.
        const QString made = zvtest::makeSpeechWithPauses(
            _speech, {QStringLiteral("The cat sat on the mat."), QStringLiteral("It was a sunny day."),
                      QStringLiteral("Then the cat went home to sleep.")},
            0.8, &_spans);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        _analysed = folder(QStringLiteral("analysed"));
        // The analysis writes its files next to the audio, so it gets a copy. The original must
        // stay without them for the cases that start from unanalysed audio.
        QVERIFY(copyFile(_speech, QDir(_analysed).filePath(QStringLiteral("speech.mp3"))));
        zvtest::await(AudioAnalysisService::analyze(QDir(_analysed).filePath(QStringLiteral("speech.mp3")), {}));
        _window = std::make_unique<zvtest::SentenceWindow>(QSize(1280, 720), zvtest::silentMpvPlayer());
        QVERIFY(_window->ready());
    }

    // Qt Test calls this after every case and data row, also after a failed check. A failed
    // QVERIFY returns from the case at once, so closing the pages at the end of each case would
    // not be reliable.
    void cleanup() { closePages(); }

    void playsSentenceZeroAndPausesAtItsEnd()
    {
        const QString audio = QDir(_analysed).filePath(QStringLiteral("speech.mp3"));
        // Reads the sentences file directly, so that the page's data is compared with the file and
        // not with itself.
        const SentencesData expected = SentencesData::fromJsonText(
            [&] {
                QFile f(AudioAnalysisService::sentencesFilePath(audio));
                f.open(QIODevice::ReadOnly);
                return f.readAll();
            }());
        // The three spoken sentences must come out as three segments; the later cases index up to
        // sentence 2.
        QCOMPARE(expected.sentences.size(), 3);
        const int dialogsBefore = int(_window->dialogsPushed().size());

        // Uses push(), which returns while the page is still loading, so the spy below can be
        // attached before loadingFinished is sent. The cases using open() check the loaded page
        // straight away.
        AudioSentencePage *page = _window->push(QVariant::fromValue(
            ReaderPageArgs{zvtest::localFolderSource(_analysed), QStringLiteral("/speech.mp3"), std::nullopt}));
        QVERIFY(page);
        // Every report of the player from the start of playback.
        QList<qint64> reports;
        QSignalSpy finished(page, &AudioSentencePage::loadingFinished);
        QVERIFY(finished.wait(30000));
        QVERIFY2(!page->hasError(), qPrintable(page->errorMessage().value_or(QString())));
        AudioPlayer *player = page->player();
        QObject::connect(player, &AudioPlayer::positionChanged, page, [&](qint64 p) {
            reports << p;
        });
        // The count of dialogs is cumulative over the shared window, hence the comparison with the
        // number taken before the push.
        QCOMPARE(int(_window->dialogsPushed().size()), dialogsBefore); // no analysis screen
        QCOMPARE(page->sentencesData()->sentences, expected.sentences);
        QVERIFY(page->_hasWaveData());
        QCOMPARE(page->audioLocation().value_or(QString()), audio);
        QCOMPARE(page->shownTitle(), QStringLiteral("speech.mp3"));

        const SentenceSegment first = expected.sentences.first();
        QVERIFY(player->isPlaying());
        // The stop mark is the sentence's end in milliseconds and is already set when loading
        // finishes.
        QCOMPARE(page->playback().stopMark(), std::optional<qint64>(first.end));
        // It plays from 10 ms after the sentence's start ...
        QVERIFY(player->position() >= first.start + 10);
        // Allows 200 ms of playback between the start and this check: for a sentence starting at
        // 500 ms the position must lie from 510 up to, but not including, 710.
        QVERIFY(player->position() < first.start + 10 + 200);
        // ... and pauses at its end: at the first report at or after its end less 30 ms, or,
        // when the reports come further apart, timed to just before the end.
        QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), int(first.end - first.start) + 10000);
        QVERIFY(!reports.isEmpty());
        // Lets the pause take effect before the resting point is read.
        QTest::qWait(300);
        // Where the audio came to rest (asked of the player: after a pause no report may follow).
        const qint64 rest = player->livePosition();
        qInfo("sentence 0 %lld-%lld ms: %lld reports, at rest %lld", qlonglong(first.start), qlonglong(first.end),
              qlonglong(reports.size()), qlonglong(rest));
        // For a sentence ending at 2000 ms the audio has to rest between 1970 and 2120 ms. The
        // pauses between sentences are 800 ms long, so this is well before the next one is heard.
        QVERIFY2(rest >= first.end - 30 && rest <= first.end + 120,
                 qPrintable(QStringLiteral("rest %1, end %2").arg(rest).arg(first.end)));
        // Stopping at the end keeps sentence 0 current; moving on is left to the next command.
        QCOMPARE(page->playback().currentSentenceIndex(), qint64(0));
        QVERIFY(!page->playback().pendingStop());
        // The shown position never ran past the stop point while it followed the audio.
        QVERIFY(page->playback().shownPosition() <= std::max(rest, first.end - 30));

        // Next plays sentence 1 to its end.
        page->playback()._playNextSentence();
        const SentenceSegment second = expected.sentences.at(1);
        QCOMPARE(page->playback().stopMark(), std::optional<qint64>(second.end));
        // The player is still paused from sentence 0. Without first seeing it play, the wait for
        // the pause below would succeed at once, before sentence 1 had started.
        QTRY_VERIFY_WITH_TIMEOUT(player->isPlaying(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), int(second.end - second.start) + 10000);
        QTest::qWait(300);
        // A looser limit than for sentence 0: up to 250 ms on either side of the end.
        QVERIFY2(qAbs(player->livePosition() - second.end) <= 250,
                 qPrintable(QStringLiteral("%1 vs %2").arg(player->livePosition()).arg(second.end)));
        QCOMPARE(page->playback().currentSentenceIndex(), qint64(1));
    }

    // Previous while a later sentence plays: the earlier sentence plays from its start to its
    // own end, not stopped at once by where the audio was before the seek.
    void previousWhileALaterSentencePlays()
    {
        AudioSentencePage *page = _window->open(QVariant::fromValue(
            ReaderPageArgs{zvtest::localFolderSource(_analysed), QStringLiteral("/speech.mp3"), std::nullopt}));
        QVERIFY(page);
        QVERIFY(!page->hasError());
        AudioPlayer *player = page->player();
        const QList<SentenceSegment> sentences = page->sentencesData()->sentences;
        // Whether a report from before the seek arrives after it depends on timing, so one good
        // round would prove little.
        for (int round = 0; round < 3; ++round) {
            page->playback()._playSentence(2);
            // Well past the end of sentence 1. If sentence 1 ends at 3500 and sentence 2 runs from
            // 4000 to 6000, the audio is at 5000 when the seek back begins, and a stop check using
            // that old position would pause immediately.
            const qint64 midway = (sentences[2].start + sentences[2].end) / 2;
            QTRY_VERIFY_WITH_TIMEOUT(player->position() >= midway, 10000);
            QVERIFY(player->isPlaying());
            page->playback()._playPreviousSentence();
            // The new mark must be in place as soon as the call returns, without waiting for the
            // seek.
            QCOMPARE(page->playback().stopMark(), std::optional<qint64>(sentences[1].end));
            // Still playing well into sentence 1 (the screen's position: the player's own may
            // show a report from before the seek for a moment).
            SentencePlayback &playback = page->playback();
            const qint64 inside = sentences[1].start + (sentences[1].end - sentences[1].start) / 2;
            // Also ends when the player stops, so that a premature pause fails in the next check
            // right away and not after 10 s.
            QTRY_VERIFY_WITH_TIMEOUT(playback.position() >= inside || !player->isPlaying(), 10000);
            // The upper bound matters as much as the lower: a position left over from sentence 2
            // is also beyond the middle of sentence 1, and only the comparison with the end rules
            // it out.
            QVERIFY2(playback.position() >= inside && playback.position() < sentences[1].end,
                     qPrintable(QStringLiteral("round %1: at %2, playing %3")
                                    .arg(round)
                                    .arg(playback.position())
                                    .arg(player->isPlaying())));
            QCOMPARE(playback.currentSentenceIndex(), qint64(1));
            QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 10000);
            QVERIFY(qAbs(playback.position() - sentences[1].end) <= 250);
        }
    }

    void missingAnalysisRunsOnceOnTheAnalysisScreen()
    {
        // This folder receives the audio alone, so loading has to make both analysis files itself.
        const QString dir = folder(QStringLiteral("fresh"));
        const QString audio = QDir(dir).filePath(QStringLiteral("speech.mp3"));
        QVERIFY(copyFile(_speech, audio));
        const int dialogsBefore = int(_window->dialogsPushed().size());
        AudioSentencePage *page = _window->open(
            QVariant::fromValue(ReaderPageArgs{zvtest::localFolderSource(dir), QStringLiteral("/speech.mp3"), std::nullopt}));
        QVERIFY(page);
        QVERIFY2(!page->hasError(), qPrintable(page->errorMessage().value_or(QString())));
        // Keeps only the dialogs pushed since the page was opened.
        const QList<QWidget *> dialogs = _window->dialogsPushed().mid(dialogsBefore);
        QCOMPARE(dialogs.size(), 1);
        QVERIFY(QFileInfo::exists(AudioAnalysisService::sentencesFilePath(audio)));
        QVERIFY(QFileInfo::exists(AudioAnalysisService::waveFilePath(audio)));
        QCOMPARE(page->sentencesData()->sentences.size(), 3);
        // The analysis screen has closed itself and the sentence page is on top again.
        QCOMPARE(_window->navigator()->currentRoute()->page(), page);
        QVERIFY(page->player()->isPlaying());
        const SentenceSegment first = page->sentencesData()->sentences.first();
        QCOMPARE(page->playback().stopMark(), std::optional<qint64>(first.end));
        // The counter starts at 1, so index 0 of three sentences reads as sentence 1 of 3.
        QCOMPARE(page->counterText(), QStringLiteral("第 1 句 / 共 3 句"));
        // The first stop right after the analysis is as punctual as any later one.
        QTRY_VERIFY_WITH_TIMEOUT(!page->player()->isPlaying(), int(first.end - first.start) + 10000);
        QTest::qWait(300);
        const qint64 rest = page->player()->livePosition();
        qInfo("first stop after the analysis: end %lld, at rest %lld", qlonglong(first.end), qlonglong(rest));
        QVERIFY2(rest >= first.end - 30 && rest <= first.end + 120,
                 qPrintable(QStringLiteral("rest %1, end %2").arg(rest).arg(first.end)));
    }

    void cancellingTheAnalysisEndsLoading()
    {
        const QString dir = folder(QStringLiteral("cancelled"));
        const QString audio = QDir(dir).filePath(QStringLiteral("speech.mp3"));
        QVERIFY(copyFile(_speech, audio));
        const int dialogsBefore = int(_window->dialogsPushed().size());
        // push() and not open(): the case has to press the close button while loading is still
        // waiting for the analysis.
        AudioSentencePage *page = _window->push(
            QVariant::fromValue(ReaderPageArgs{zvtest::localFolderSource(dir), QStringLiteral("/speech.mp3"), std::nullopt}));
        QVERIFY(page);
        QSignalSpy finished(page, &AudioSentencePage::loadingFinished);
        // The analysis screen appears some time after the push, once loading has found no analysis
        // files.
        QTRY_COMPARE(int(_window->dialogsPushed().size()), dialogsBefore + 1);
        auto *analysis = qobject_cast<AudioAnalysisPage *>(_window->dialogsPushed().last());
        QVERIFY(analysis);
        QCOMPARE(analysis->audioPath(), audio);
        analysis->findChild<QToolButton *>(QStringLiteral("zvAnalysisClose"))->click();
        // The click may already have ended loading. Calling wait() alone would then look for a
        // second signal and time out, so the count is checked first.
        QVERIFY(finished.count() == 1 || finished.wait(10000));
        QVERIFY(page->hasError());
        QCOMPARE(page->errorMessage(), std::optional<QString>(QStringLiteral("分析未完成或已取消")));
        QCOMPARE(page->errorText()->text(), QStringLiteral("分析未完成或已取消"));
        QVERIFY(page->errorText()->isVisible());
        // A cancelled run must not leave a sentences file behind, since its presence is what a
        // finished analysis looks like.
        QVERIFY(!QFileInfo::exists(AudioAnalysisService::sentencesFilePath(audio)));
        QVERIFY(!page->player()->isPlaying());
        // Stricter than not playing, which would also hold for a file that was opened and paused.
        QCOMPARE(page->player()->processingState(), AudioPlayer::ProcessingState::idle);
        // The analysis screen came once, and no second one follows.
        QTest::qWait(100);
        // Cancelling ends the loading for good; it must not be taken as a missing analysis and
        // start another run.
        QCOMPARE(int(_window->dialogsPushed().size()), dialogsBefore + 1);
    }

    void argumentForms_data()
    {
        QTest::addColumn<QVariant>("argument");
        // argumentForms() tells the two apart by the first character: a leading slash means a path
        // that must play, anything else is the expected error text.
        QTest::addColumn<QString>("location"); // the audio location it plays, or the error message
        QTest::addColumn<QString>("title");
        const QString dir = QDir(_dir.path()).filePath(QStringLiteral("analysed"));
        const QString audio = QDir(dir).filePath(QStringLiteral("speech.mp3"));
        const SourceEntity local = zvtest::localFolderSource(dir);
        // A source that is neither a local folder nor given a location, so the path has to be
        // resolvable by itself.
        SourceEntity recentSource;
        recentSource.type = QStringLiteral("recent");
        // Builds the loosely typed map form of the argument from literal keys.
        const auto map = [&](std::initializer_list<std::pair<const char *, QVariant>> items) {
            QVariantMap m;
            for (const auto &[k, v] : items)
                m.insert(QString::fromLatin1(k), v);
            return QVariant(m);
        };
        RecentEntity recent;
        recent.path = audio;
        recent.title = QStringLiteral("最近听过");

        // A title given in the arguments wins over the file name.
        QTest::newRow("ReaderPageArgs") << QVariant::fromValue(ReaderPageArgs{local, QStringLiteral("/speech.mp3"), QStringLiteral("小猫")})
                                        << audio << "小猫";
        // "path" takes precedence over "audioPath": the second names a file that does not exist,
        // so using it would fail the row.
        QTest::newRow("map with path") << map({{"source", QVariant::fromValue(local)}, {"path", QStringLiteral("/speech.mp3")},
                                               {"audioPath", QStringLiteral("/nothing.mp3")}})
                                       << audio << "speech.mp3";
        // In the same way "audioPath" takes precedence over "fullPath".
        QTest::newRow("map with audioPath only") << map({{"source", QVariant::fromValue(local)},
                                                         {"audioPath", QStringLiteral("/speech.mp3")},
                                                         {"fullPath", QStringLiteral("/nothing.mp3")},
                                                         {"title", QStringLiteral("题")}})
                                                 << audio << "题";
        QTest::newRow("map with fullPath only") << map({{"source", QVariant::fromValue(local)},
                                                        {"fullPath", QStringLiteral("/speech.mp3")}})
                                                << audio << "speech.mp3";
        // The path names a real file, yet a map without a source counts as no audio given, and the
        // title falls back to the one for an unknown file.
        QTest::newRow("map without a source") << map({{"path", audio}}) << "未指定音频文件" << "未知文件";
        // A plain text is taken as the path of a local file, with no source needed.
        QTest::newRow("a text") << QVariant(audio) << audio << "speech.mp3";
        QTest::newRow("a recent record") << QVariant::fromValue(recent) << audio << "最近听过";
        QTest::newRow("a file URL as the path")
            << QVariant::fromValue(ReaderPageArgs{recentSource, QUrl::fromLocalFile(audio).toString(), std::nullopt})
            << audio << "speech.mp3";
        QTest::newRow("another source type, a local file")
            << QVariant::fromValue(ReaderPageArgs{recentSource, audio, std::nullopt}) << audio << "speech.mp3";
        // A path was given but leads nowhere, which has its own message, distinct from the one for
        // no path at all.
        QTest::newRow("another source type, no such file")
            << QVariant::fromValue(ReaderPageArgs{recentSource, audio + QStringLiteral(".gone"), std::nullopt})
            << "无法解析音频路径" << "未知文件";
        QTest::newRow("an empty text") << QVariant(QString()) << "未指定音频文件" << "未知文件";
        QTest::newRow("no argument") << QVariant() << "未指定音频文件" << "未知文件";
        // A variant of an unrelated type is treated like a missing argument.
        QTest::newRow("anything else") << QVariant(3.5) << "未指定音频文件" << "未知文件";
    }

    void argumentForms()
    {
        QFETCH(QVariant, argument);
        QFETCH(QString, location);
        QFETCH(QString, title);
        AudioSentencePage *page = _window->open(argument);
        QVERIFY(page);
        QCOMPARE(page->shownTitle(), title);
        // Relies on absolute paths starting with a slash, as they do on Unix-like systems.
        if (location.startsWith(QLatin1Char('/'))) {
            QVERIFY2(!page->hasError(), qPrintable(page->errorMessage().value_or(QString())));
            QCOMPARE(page->audioLocation().value_or(QString()), location);
            QVERIFY(page->player()->isPlaying());
        } else {
            QVERIFY(page->hasError());
            QCOMPARE(page->errorMessage().value_or(QString()), location);
            QCOMPARE(page->errorText()->text(), location);
            QVERIFY(!page->player()->isPlaying());
        }
    }

    // A full URL given for a WebDAV source is signed in only when it lies on the source's own
    // server, below the source's folder.
    void urlsOnTheSourcesServer_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("path"); // "" for none
        const QString dav = QStringLiteral("webdav");
        const QString uri = QStringLiteral("http://nas.local:8080/dav/Books");
        // The source's folder /dav/Books is cut from the URL's path /dav/Books/a/b.mp3, and the
        // rest keeps its leading slash.
        QTest::newRow("below the folder") << dav << uri << "http://nas.local:8080/dav/Books/a/b.mp3" << "/a/b.mp3";
        // The closing slash of the folder must not swallow the leading slash of the result.
        QTest::newRow("folder given with a slash") << dav << uri + "/" << "http://nas.local:8080/dav/Books/b.mp3" << "/b.mp3";
        // The result is a decoded path, with %20 turned into a blank.
        QTest::newRow("escaped blank") << dav << uri << "http://nas.local:8080/dav/Books/Little%20Cat.mp3"
                                       << "/Little Cat.mp3";
        QTest::newRow("host in capitals") << dav << uri << "http://NAS.local:8080/dav/Books/b.mp3" << "/b.mp3";
        // 443 is the default port of https, so a URL that spells it out is on the same server as
        // one that does not.
        QTest::newRow("default port written out") << dav << "https://nas.local/dav" << "https://nas.local:443/dav/b.mp3"
                                                  << "/b.mp3";
        QTest::newRow("another host") << dav << uri << "http://elsewhere:8080/dav/Books/b.mp3" << "";
        QTest::newRow("another port") << dav << uri << "http://nas.local:8081/dav/Books/b.mp3" << "";
        // Host, port and folder all agree here; the scheme alone makes it a different server.
        QTest::newRow("another scheme") << dav << uri << "https://nas.local:8080/dav/Books/b.mp3" << "";
        // A bare text comparison would accept this, since "/dav/BooksOld" begins with
        // "/dav/Books". The match has to end at a folder boundary.
        QTest::newRow("a sibling folder") << dav << uri << "http://nas.local:8080/dav/BooksOld/b.mp3" << "";
        // With the dots resolved the path is /dav/secret.mp3, which lies outside the folder
        // although the text begins with it.
        QTest::newRow("climbing out") << dav << uri << "http://nas.local:8080/dav/Books/../secret.mp3" << "";
        // Nothing is left below the folder, so there is no file to name.
        QTest::newRow("the folder itself") << dav << uri << "http://nas.local:8080/dav/Books/" << "";
        // The URL would fit the source's address, but the source's type rules it out.
        QTest::newRow("not a WebDAV source") << "smb" << uri << "http://nas.local:8080/dav/Books/b.mp3" << "";
    }

    void urlsOnTheSourcesServer()
    {
        QFETCH(QString, type);
        QFETCH(QString, uri);
        QFETCH(QString, url);
        QFETCH(QString, path);
        SourceEntity source;
        source.type = type;
        source.uri = uri;
        // Needs neither a page nor a server. A missing result is compared as an empty text,
        // matching the empty path in the rows.
        const std::optional<QString> got = SentenceAudioLoader::pathOnSource(source, QUrl(url));
        QCOMPARE(got.value_or(QString()), path);
    }

    void unreadableAnalysisIsMadeAgain_data()
    {
        QTest::addColumn<QByteArray>("sentences");
        QTest::addColumn<QByteArray>("wave");
        // The text breaks off inside the array. The wave data in this row is readable, so one bad
        // file is enough to require a new analysis.
        QTest::newRow("sentences not JSON") << QByteArray("{\"sentences\": [") << QByteArray("{\"peaks\": []}");
        QTest::newRow("sentences not an object") << QByteArray("[1, 2]") << QByteArray("{\"peaks\": []}");
        // Well-formed JSON can still be unreadable: the index 0.5 must be refused and not rounded.
        QTest::newRow("an index that is no integer")
            << QByteArray("{\"sentences\": [{\"index\": 0.5, \"start\": 0.0, \"end\": 1.0}]}") << QByteArray("{\"peaks\": []}");
        QTest::newRow("sentences of the wrong type") << QByteArray("{\"sentences\": \"none\"}") << QByteArray("{\"peaks\": []}");
        // The reverse of the rows above: readable sentences with bad wave data.
        QTest::newRow("wave not an object") << QByteArray("{\"sentences\": []}") << QByteArray("[0.5]");
    }

    // Analysis files that cannot be read are made again on the analysis screen, once, and the
    // audio then plays.
    void unreadableAnalysisIsMadeAgain()
    {
        QFETCH(QByteArray, sentences);
        QFETCH(QByteArray, wave);
        // Gives each row a folder of its own, for example broken_wave_not_an_object, so that files
        // made for one row are not found by the next.
        const QString dir = folder(QStringLiteral("broken_") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
        const QString audio = QDir(dir).filePath(QStringLiteral("a.mp3"));
        QVERIFY(copyFile(_speech, audio));
        // The service names both paths, so the files land where the page looks for them. Each
        // QFile closes at the end of its round, so the bytes are written out before the page
        // opens.
        for (const auto &[path, bytes] : {std::pair{AudioAnalysisService::sentencesFilePath(audio), sentences},
                                          std::pair{AudioAnalysisService::waveFilePath(audio), wave}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        const int dialogsBefore = int(_window->dialogsPushed().size());
        AudioSentencePage *page = _window->open(QVariant(audio));
        QVERIFY(page);
        QVERIFY2(!page->hasError(), qPrintable(page->errorMessage().value_or(QString())));
        const QList<QWidget *> dialogs = _window->dialogsPushed().mid(dialogsBefore);
        // Two unreadable files would still mean one run, as a single analysis makes both.
        QCOMPARE(dialogs.size(), 1);
        // None of the prepared files holds three valid sentences, so this count can only come from
        // the new analysis.
        QCOMPARE(page->sentencesData()->sentences.size(), 3);
    }

    void failuresEndLoadingWithTheirText_data()
    {
        QTest::addColumn<QByteArray>("sentences");
        QTest::addColumn<QByteArray>("wave");
        QTest::addColumn<bool>("playableAudio");
        QTest::addColumn<QString>("message"); // the start of the message
        // Both analysis files are readable, though empty, so no analysis gets in the way and
        // loading reaches the player, which then fails on the audio. Only the fixed beginning is
        // given because the rest is the player's own error text.
        QTest::newRow("audio the player cannot open") << QByteArray("{\"sentences\": []}") << QByteArray("{\"peaks\": []}")
                                                      << false << "初始化失败：AudioPlayerException: ";
    }

    void failuresEndLoadingWithTheirText()
    {
        QFETCH(QByteArray, sentences);
        QFETCH(QByteArray, wave);
        QFETCH(bool, playableAudio);
        QFETCH(QString, message);
        const QString dir = folder(QStringLiteral("broken_") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
        const QString audio = QDir(dir).filePath(QStringLiteral("a.mp3"));
        if (playableAudio) {
            QVERIFY(copyFile(_speech, audio));
        } else {
            // Opening a QFile for writing does not create its folder; in the other branch
            // copyFile() does that.
            QDir().mkpath(dir);
            QFile junk(audio);
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write("this is no audio at all\n");
        }
        for (const auto &[path, bytes] : {std::pair{AudioAnalysisService::sentencesFilePath(audio), sentences},
                                          std::pair{AudioAnalysisService::waveFilePath(audio), wave}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        AudioSentencePage *page = _window->open(QVariant(audio));
        QVERIFY(page);
        QVERIFY(page->hasError());
        QVERIFY2(page->errorMessage().value_or(QString()).startsWith(message),
                 qPrintable(page->errorMessage().value_or(QString())));
        // The label shows the whole message, including the part that the row leaves open.
        QCOMPARE(page->errorText()->text(), page->errorMessage().value_or(QString()));
        QVERIFY(!page->player()->isPlaying());
        // A failed loading must not leave a stop scheduled for audio that never played.
        QVERIFY(!page->playback().pendingStop());
    }

    // Closed while its player is still opening: the opening ends afterwards without touching
    // the closed screen or its released player.
    void closedWhileLoading()
    {
        // Declared before the window and so destroyed after it; the gate also has to be alive when
        // the suspended opening is resumed below.
        OpenGate gate;
        // Turns null when the player is deleted, which lets the case prove the deletion without
        // touching the object.
        QPointer<GatedPlayer> player;
        // A separate window, because the shared one was built with a factory for real players.
        zvtest::SentenceWindow window(QSize(800, 600), [&](QObject *parent) -> AudioPlayer * {
            player = new GatedPlayer(&gate, parent);
            return player;
        });
        QVERIFY(window.ready());
        // Already analysed audio, so loading goes to the player without an analysis screen in
        // between.
        const QString audio = QDir(_analysed).filePath(QStringLiteral("speech.mp3"));
        QPointer<AudioSentencePage> page = window.push(QVariant(audio));
        QVERIFY(page);
        QVERIFY(player);
        QSignalSpy opening(player.data(), &GatedPlayer::openingStarted);
        // From here on the opening is suspended at the gate, and it stays so until released.
        QVERIFY(opening.wait(10000));
        QSignalSpy finished(page.data(), &AudioSentencePage::loadingFinished);
        zvtest::ConsoleCapture console;
        window.navigator()->pop();
        // Deletes the page and its player now, while the opening is still waiting, so that the
        // release below meets objects that are already gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!page);
        QVERIFY(!player);
        // Resumes the suspended opening and, through it, whatever was awaiting it.
        emit gate.released();
        // Gives continuations that run through the event loop a chance to do harm before the
        // checks.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 0);
        // The text that starts the message of a failed loading; a deliberate close must not be
        // reported as one.
        QVERIFY2(!console.contains(QStringLiteral("初始化失败")), qPrintable(console.text()));
    }
};

ZV_TEST_MAIN(TestAudioSentencePage)
#include "test_audio_sentence_page.moc"
