/*
 * Hosts a real navigator in a stacked widget so that tests can drive the reader as a pushed route.
 * The constructor builds the routes, pushes home and waits for the window to show; open() then
 * pushes a reader and waits for its signal. Readers pushed in one window share its book opener and
 * back ends.
 */
#include "support/reader_window.h"

#include "data/sources/source_backends.h"
#include "platform/audio_player.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

namespace zvtest {

void sendKey(QWidget *target, int key)
{
    // Both events are delivered straight to target before the function returns, whatever widget
    // has the focus.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QApplication::sendEvent(target, &up);
}

ReaderPage::PlayerFactory silentMpvPlayer()
{
    return [](QObject *parent) -> AudioPlayer * {
        MpvAudioPlayer::Options options;
        options.audioOutput = QStringLiteral("null");
        return new MpvAudioPlayer(options, parent);
    };
}

ReaderWindow::ReaderWindow(QSize size, ReaderPage::PlayerFactory players)
    : _backends(std::make_shared<SourceBackends>()), _opener(std::make_shared<BookOpener>(_backends))
{
    const auto makeReader = [players, opener = _opener] { return new ReaderPage(opener, nullptr, players); };
    QHash<QString, RouteFactory> routes{{AppRoutes::home, [] { return new RoutePage; }},
                                        {AppRoutes::reader, makeReader},
                                        {AppRoutes::syncManager, [] { return new RoutePage; }}};
    _navigator = new Navigator(&_stack, routes, &_observer, &_stack);
    QCoro::Task<QVariant> home = _navigator->push(AppRoutes::home);
    Q_UNUSED(home);
    _stack.resize(size);
    _stack.show();
    _exposed = QTest::qWaitForWindowExposed(&_stack);
}

ReaderPage *ReaderWindow::open(const ReaderPageArgs &args, int timeoutMs)
{
    // A QCoro task starts at once, so currentRoute() can be asked for the new page without
    // awaiting the result.
    QCoro::Task<QVariant> pushed = _navigator->push(AppRoutes::reader, QVariant::fromValue(args));
    Q_UNUSED(pushed);
    auto *page = qobject_cast<ReaderPage *>(_navigator->currentRoute()->page());
    if (!page)
        return nullptr;
    // The spy hears only what is emitted from here on, so the opening has to end in the event loop
    // that wait() runs, not inside push().
    QSignalSpy opened(page, &ReaderPage::openingFinished);
    if (!opened.wait(timeoutMs))
        return nullptr;
    return page;
}

SourceEntity localFolderSource(const QString &folder, qint64 id)
{
    SourceEntity source;
    source.id = id;
    source.name = QStringLiteral("书");
    source.type = QStringLiteral("local_custom");
    source.uri = folder;
    return source;
}

} // namespace zvtest
