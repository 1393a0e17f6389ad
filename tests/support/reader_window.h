#pragma once

#include "core/reader_page_args.h"
#include "core/route_names.h"
#include "pages/reader/reader_page.h"
#include "widgets/navigator.h"

#include <QSize>
#include <QStackedWidget>

#include <memory>

class SourceBackends;

namespace zvtest {

// Builds the reader's player on libmpv with its silent output.
ReaderPage::PlayerFactory silentMpvPlayer();

// A window of the given size with a navigator that knows the home route and the reader (and
// a blank sync-editor route), shown and exposed, with source back ends and a book opener of its
// own. open() pushes the reader with its arguments and waits until the opening sequence has
// ended.
class ReaderWindow {
public:
    explicit ReaderWindow(QSize size, ReaderPage::PlayerFactory players = silentMpvPlayer());
    ReaderWindow(const ReaderWindow &) = delete;
    ReaderWindow &operator=(const ReaderWindow &) = delete;

    bool exposed() const { return _exposed; }
    Navigator *navigator() const { return _navigator; }
    const std::shared_ptr<SourceBackends> &backends() const { return _backends; }
    const std::shared_ptr<BookOpener> &opener() const { return _opener; }
    QStackedWidget &stack() { return _stack; }
    // The reader, once it has opened the book (nullptr when it did not end in time).
    ReaderPage *open(const ReaderPageArgs &args, int timeoutMs = 60000);

private:
    std::shared_ptr<SourceBackends> _backends;
    std::shared_ptr<BookOpener> _opener;
    QStackedWidget _stack;
    RouteObserver _observer;
    Navigator *_navigator = nullptr;
    bool _exposed = false;
};

// A key pressed and released on target (any key, media keys too, unlike QTest's key clicks).
void sendKey(QWidget *target, int key);

// A local folder source whose root is folder.
SourceEntity localFolderSource(const QString &folder, qint64 id = 1);

} // namespace zvtest
