#pragma once

#include "core/app_routes.h"
#include "pages/reader/reader_page.h"

#include <QSize>
#include <QStackedWidget>

namespace zvtest {

// Builds the reader's player on libmpv with its silent output.
ReaderPage::PlayerFactory silentMpvPlayer();

// A window of the given size with a navigator that knows the home route and the reader (and
// a blank sync-editor route), shown and exposed. open() pushes the reader with its arguments
// and waits until the opening sequence has ended.
class ReaderWindow {
public:
    explicit ReaderWindow(QSize size, ReaderPage::PlayerFactory players = silentMpvPlayer());
    ReaderWindow(const ReaderWindow &) = delete;
    ReaderWindow &operator=(const ReaderWindow &) = delete;

    bool exposed() const { return _exposed; }
    Navigator *navigator() const { return _navigator; }
    QStackedWidget &stack() { return _stack; }
    // The reader, once it has opened the book (nullptr when it did not end in time).
    ReaderPage *open(const ReaderPageArgs &args, int timeoutMs = 60000);

private:
    QStackedWidget _stack;
    RouteObserver _observer;
    Navigator *_navigator = nullptr;
    bool _exposed = false;
};

// A local folder source whose root is folder.
SourceEntity localFolderSource(const QString &folder, qint64 id = 1);

} // namespace zvtest
