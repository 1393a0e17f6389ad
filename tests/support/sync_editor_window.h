#pragma once

#include "core/reader_page_args.h"
#include "core/route_names.h"
#include "widgets/navigator.h"
#include "pages/reader/reader_page.h"
#include "pages/reader/sync_manager_page.h"
#include "platform/audio_player.h"

#include <QList>
#include <QMouseEvent>
#include <QSize>
#include <QStackedWidget>

#include <memory>

class BookOpener;
class SourceBackends;

namespace zvtest {

// The libmpv player with its silent output that also remembers the seeks it was asked for.
class RecordingMpvPlayer : public MpvAudioPlayer {
    Q_OBJECT
public:
    explicit RecordingMpvPlayer(QObject *parent);
    void seek(qint64 positionMs) override;
    QList<qint64> seeks;
};

// Builds RecordingMpvPlayers.
SyncManagerPage::PlayerFactory recordingMpvPlayer();

// A window with a navigator that knows the home route, the reader and the sync editor (each
// with the players given, both over the window's own source back ends), shown and exposed.
class EditorWindow {
public:
    explicit EditorWindow(QSize size, SyncManagerPage::PlayerFactory editorPlayers = recordingMpvPlayer(),
                          ReaderPage::PlayerFactory readerPlayers = {});
    EditorWindow(const EditorWindow &) = delete;
    EditorWindow &operator=(const EditorWindow &) = delete;

    bool exposed() const { return _exposed; }
    Navigator *navigator() const { return _navigator; }
    QStackedWidget &stack() { return _stack; }
    const std::shared_ptr<SourceBackends> &backends() const { return _backends; }

    // Pushes the editor with the argument and waits until its set-up has ended (nullptr when
    // it did not end in time). The route's result is not awaited.
    SyncManagerPage *openEditor(const QVariant &argument, int timeoutMs = 60000);
    SyncManagerPage *openEditor(const ReaderPageArgs &args, int timeoutMs = 60000)
    {
        return openEditor(QVariant::fromValue(args), timeoutMs);
    }
    // Pushes the reader and waits until its opening has ended.
    ReaderPage *openReader(const ReaderPageArgs &args, int timeoutMs = 60000);

private:
    std::shared_ptr<SourceBackends> _backends;
    std::shared_ptr<BookOpener> _opener;
    QStackedWidget _stack;
    RouteObserver _observer;
    Navigator *_navigator = nullptr;
    bool _exposed = false;
};

// A mouse event at a position with fractions, sent to the widget as the window system would.
void sendMouse(QWidget *widget, QEvent::Type type, QPointF position, Qt::MouseButton button = Qt::LeftButton);
// Press, moves in steps to each point, release.
void dragAlong(QWidget *widget, const QList<QPointF> &points);

// The sync file's entries as (index, startMs, endMs).
struct SyncEntry {
    qint64 index = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    bool operator==(const SyncEntry &) const = default;
};
QList<SyncEntry> readSyncEntries(const QString &file);
// Writes a sync file with the given (index, startMs) pairs (endMs one less than the next).
void writeSyncFile(const QString &file, const QList<QPair<int, qint64>> &pages, qint64 lastEndMs);

} // namespace zvtest

Q_DECLARE_METATYPE(zvtest::SyncEntry)
