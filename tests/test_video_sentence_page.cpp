/*
 * Pushes the video sentence page through a real Navigator and checks the text it shows for
 * different route arguments and the ways its back arrow leaves it. Each test starts with a new
 * stack and navigator that already hold a plain home route, so a pushed page has something to
 * return to. Tests find the page's widgets by object name and await the task from push() only
 * after the route has been popped.
 */
#include "support/test_support.h"

#include "core/reader_page_args.h"
#include "core/route_names.h"
#include "data/models/library_entry.h"
#include "pages/video/video_sentence_page.h"
#include "widgets/navigator.h"

#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>

#include <memory>

namespace {

// The title stays "a" in every row, so a path in the expected text can only come from the path
// field.
LibraryEntry videoEntry(const QString &path)
{
    LibraryEntry e;
    e.title = QStringLiteral("a");
    e.path = path;
    e.extra = QStringLiteral("video");
    return e;
}

const QString placeholder = QStringLiteral("视频 + 字幕句子跳转占位：");

} // namespace

class TestVideoSentencePage : public QObject {
    Q_OBJECT

    std::unique_ptr<QStackedWidget> _stack;
    RouteObserver _observer;
    Navigator *_nav = nullptr;

private slots:
    void init()
    {
        _stack = std::make_unique<QStackedWidget>();
        QHash<QString, RouteFactory> routes{
            {AppRoutes::home, [] { return new RoutePage; }},
            {AppRoutes::videoSentence, [] { return new VideoSentencePage; }},
        };
        _nav = new Navigator(_stack.get(), routes, &_observer, _stack.get());
        // Home stays on the stack for the whole test, so nothing waits for its task.
        QCoro::Task<QVariant> home = _nav->push(AppRoutes::home);
        Q_UNUSED(home);
        _stack->resize(1280, 720);
        _stack->show();
        QVERIFY(QTest::qWaitForWindowExposed(_stack.get()));
    }

    void cleanup()
    {
        // Only the stack is deleted here; the navigator got it as its last constructor argument
        // and goes with it, so the pointer is just cleared.
        _stack.reset();
        _nav = nullptr;
    }

    void namesTheChosenFile_data()
    {
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("text");
        const LibraryEntry entry = videoEntry(QStringLiteral("/movies/a.mp4"));
        QTest::newRow("library entry") << QVariant::fromValue(entry) << placeholder + "/movies/a.mp4";
        QTest::newRow("its record") << QVariant(entry.toMap()) << placeholder + "/movies/a.mp4";
        QTest::newRow("chinese path") << QVariant(videoEntry(QStringLiteral("/视频/第一集.mkv")).toMap())
                                      << placeholder + "/视频/第一集.mkv";
        QTest::newRow("no argument") << QVariant() << placeholder;
        // Without a usable path the page must still open and show the bare prefix, with nothing
        // appended.
        QTest::newRow("record without path") << QVariant(QVariantMap{{"title", "x"}}) << placeholder;
        QTest::newRow("not a record") << QVariant(42) << placeholder;
    }

    void namesTheChosenFile()
    {
        QFETCH(QVariant, argument);
        QFETCH(QString, text);
        QCoro::Task<QVariant> pushed = _nav->push(AppRoutes::videoSentence, argument);
        // The route is read straight after push(), with no event loop turn between, so push() has
        // to install the page before it first suspends.
        auto *page = qobject_cast<VideoSentencePage *>(_nav->currentRoute()->page());
        QVERIFY(page);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("videoTitle"))->text(), QStringLiteral("视频精听"));
        auto *body = page->findChild<QLabel *>(QStringLiteral("videoBody"));
        QCOMPARE(body->text(), text);
        QVERIFY(body->isVisible());
        // The pop must come before the await, which would otherwise wait on a page that nobody
        // closes.
        _nav->pop();
        zvtest::await(std::move(pushed));
    }

    void backArrowReturnsToTheLibrary_data()
    {
        QTest::addColumn<int>("key"); // 0 = a click
        QTest::newRow("click") << 0;
        QTest::newRow("OK (Return)") << int(Qt::Key_Return);
        QTest::newRow("Numpad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Select") << int(Qt::Key_Select);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void backArrowReturnsToTheLibrary()
    {
        QFETCH(int, key);
        QCoro::Task<QVariant> pushed =
            _nav->push(AppRoutes::videoSentence, QVariant::fromValue(videoEntry(QStringLiteral("/v.mp4"))));
        auto *back = _nav->currentRoute()->page()->findChild<QToolButton *>(QStringLiteral("videoBackButton"));
        QVERIFY(back);
        // Without a mouse the back arrow has the focus, so OK leaves the screen.
        QTRY_VERIFY(back->hasFocus());
        if (key == 0) {
            QTest::mouseClick(back, Qt::LeftButton);
        } else {
            // On key-down, before any release.
            QTest::keyPress(back, Qt::Key(key));
            QCOMPARE(_nav->routes().size(), 1);
        }
        // Retried so that a click may pop the route a little later; a key press has already met
        // the immediate check.
        QTRY_COMPARE(_nav->routes().size(), 1);
        QCOMPARE(_nav->currentRoute()->name(), AppRoutes::home);
        zvtest::await(std::move(pushed));
    }
};

ZV_TEST_MAIN(TestVideoSentencePage)
#include "test_video_sentence_page.moc"
