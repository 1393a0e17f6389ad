/*
 * Hosts the sync editor and the reader in one navigator, and supplies the players, mouse events
 * and sync files their tests need. The constructor sets up the routes over shared back ends and
 * shows the window; openEditor() and openReader() then push a page and wait for its signal. Sync
 * files go out through writeSyncFile() and come back through readSyncEntries() as comparable
 * entries.
 */
#include "support/sync_editor_window.h"

#include "data/services/book_opener.h"
#include "data/sources/source_backends.h"
#include "utils/json_io.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace zvtest {

// The options are filled in by a lambda called on the spot, because the base class needs them
// complete before this constructor's body runs.
RecordingMpvPlayer::RecordingMpvPlayer(QObject *parent)
    : MpvAudioPlayer(
          [] {
              MpvAudioPlayer::Options options;
              options.audioOutput = QStringLiteral("null");
              return options;
          }(),
          parent)
{
}

void RecordingMpvPlayer::seek(qint64 positionMs)
{
    // Noted as asked for, before the base class handles it, so a negative or too large position
    // shows up unchanged.
    seeks.append(positionMs);
    MpvAudioPlayer::seek(positionMs);
}

SyncManagerPage::PlayerFactory recordingMpvPlayer()
{
    return [](QObject *parent) -> AudioPlayer * { return new RecordingMpvPlayer(parent); };
}

EditorWindow::EditorWindow(QSize size, SyncManagerPage::PlayerFactory editorPlayers,
                           ReaderPage::PlayerFactory readerPlayers)
    : _backends(std::make_shared<SourceBackends>()), _opener(std::make_shared<BookOpener>(_backends))
{
    // An empty factory, the default argument, is replaced here, before the reader route copies it.
    if (!readerPlayers)
        readerPlayers = [](QObject *parent) -> AudioPlayer * { return new RecordingMpvPlayer(parent); };
    QHash<QString, RouteFactory> routes{
        {AppRoutes::home, [] { return new RoutePage; }},
        {AppRoutes::reader,
         [readerPlayers, opener = _opener] { return new ReaderPage(opener, nullptr, readerPlayers); }},
        {AppRoutes::syncManager, [editorPlayers, backends = _backends] {
             return new SyncManagerPage(backends, nullptr, editorPlayers);
         }}};
    _navigator = new Navigator(&_stack, routes, &_observer, &_stack);
    QCoro::Task<QVariant> home = _navigator->push(AppRoutes::home);
    Q_UNUSED(home);
    _stack.resize(size);
    _stack.show();
    _exposed = QTest::qWaitForWindowExposed(&_stack);
}

SyncManagerPage *EditorWindow::openEditor(const QVariant &argument, int timeoutMs)
{
    QCoro::Task<QVariant> pushed = _navigator->push(AppRoutes::syncManager, argument);
    Q_UNUSED(pushed);
    auto *page = qobject_cast<SyncManagerPage *>(_navigator->currentRoute()->page());
    if (!page)
        return nullptr;
    // Only signals emitted after this line count, so the set-up has to end in the event loop that
    // wait() runs.
    QSignalSpy finished(page, &SyncManagerPage::setUpFinished);
    if (!finished.wait(timeoutMs))
        return nullptr;
    // Let the first layout and paint of the ready screen happen.
    QTest::qWait(20);
    return page;
}

ReaderPage *EditorWindow::openReader(const ReaderPageArgs &args, int timeoutMs)
{
    QCoro::Task<QVariant> pushed = _navigator->push(AppRoutes::reader, QVariant::fromValue(args));
    Q_UNUSED(pushed);
    auto *page = qobject_cast<ReaderPage *>(_navigator->currentRoute()->page());
    if (!page)
        return nullptr;
    QSignalSpy opened(page, &ReaderPage::openingFinished);
    if (!opened.wait(timeoutMs))
        return nullptr;
    return page;
}

void sendMouse(QWidget *widget, QEvent::Type type, QPointF position, Qt::MouseButton button)
{
    // Qt reports the held buttons apart from the one that changed: a left press has both set to
    // left, a move has no changed button but left held, and a release has left changed and none
    // held. A move therefore counts as a drag unless Qt::NoButton is passed.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    const QPointF global = widget->mapToGlobal(position);
    QMouseEvent event(type, position, position, global, type == QEvent::MouseMove ? Qt::NoButton : button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void dragAlong(QWidget *widget, const QList<QPointF> &points)
{
    if (points.isEmpty())
        return;
    // Points A, B, C give press A, move B, move C, release C; a single point gives a plain click.
    sendMouse(widget, QEvent::MouseButtonPress, points.first());
    for (qsizetype i = 1; i < points.size(); ++i)
        sendMouse(widget, QEvent::MouseMove, points.at(i));
    sendMouse(widget, QEvent::MouseButtonRelease, points.last());
}

QList<SyncEntry> readSyncEntries(const QString &file)
{
    QList<SyncEntry> entries;
    // Entries keep the order of the file and are not sorted by index or time.
    const Json root = JsonIo::readFile(file);
    for (const Json &page : root.at("sync").at("pages"))
        entries.append(SyncEntry{page.at("index").get<qint64>(), page.at("startMs").get<qint64>(),
                                 page.at("endMs").get<qint64>()});
    return entries;
}

void writeSyncFile(const QString &file, const QList<QPair<int, qint64>> &pages, qint64 lastEndMs)
{
    Json list = Json::array();
    for (qsizetype i = 0; i < pages.size(); ++i) {
        Json entry = Json::object();
        entry["index"] = pages.at(i).first;
        entry["startMs"] = pages.at(i).second;
        // Pages starting at 0 and 5000 with lastEndMs 9000 get 0 to 4999 and 5000 to 9000. The max
        // keeps an end from falling before its own start: two pages both at 5000 give the first
        // 5000 to 5000, not 4999. lastEndMs is written as given.
        entry["endMs"] = i + 1 < pages.size() ? std::max(pages.at(i + 1).second - 1, pages.at(i).second) : lastEndMs;
        list.push_back(entry);
    }
    Json sync = Json::object();
    sync["pages"] = list;
    Json root = Json::object();
    root["sync"] = sync;
    JsonIo::writeFile(file, root);
}

} // namespace zvtest
