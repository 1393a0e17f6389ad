// The reader's recent record (where the book was left) and continuous play (the next book of
// the folder once the audio has ended).

#include "pages/reader/reader_page.h"

#include "controllers/reading_services.h"
#include "core/route_names.h"
#include "data/sources/source_backend.h"
#include "pages/reader/next_book_card.h"
#include "utils/diagnostics.h"
#include "widgets/reported_task.h"
#include "widgets/screen_task.h"

#include <QKeyEvent>
#include <QTimer>

namespace {

const QString kPrefix = QStringLiteral("Reader: ");

} // namespace

void ReaderPage::_applyResume()
{
    // A recent record's page: shown first instead of page 1.
    if (!_args || !_args->resumePage)
        return;
    const int page = int(*_args->resumePage);
    if (page < 1 || page > _pageCount || page == _currentPage)
        return;
    _currentPage = page;
    _singlePageControllerValid = false;
    for (int i = 0; i < _spreads.size(); ++i) {
        if (_spreads.at(i).left == page || _spreads.at(i).right == page) {
            _currentSpreadIndex = i;
            _spreadControllerValid = false;
            _preloadSpread(i);
            break;
        }
    }
}

void ReaderPage::_startRecent()
{
    if (!_reading || !_args || !_document)
        return;
    const QString title = _args->title.value_or(QString()).isEmpty() ? baseNameOfPath(_args->path) : *_args->title;
    _recent = _reading->trackBook(_args->source, _args->path, title, _pageCount, this);
    if (!_recent)
        return;
    _recent->setPlace(_currentPage, _args->resumePositionMs.value_or(0));
    _recent->open();
}

void ReaderPage::_noteRecentPlace()
{
    if (!_recent)
        return;
    // Read to the end: the next visit starts again at the beginning.
    if (_player && _player->processingState() == AudioPlayer::ProcessingState::completed) {
        _recent->setPlace(1, 0);
        return;
    }
    _recent->setPlace(_currentPage, _audioReady && _player ? _player->position() : 0);
}

void ReaderPage::_onAudioCompleted()
{
    _noteRecentPlace();
    if (_recent)
        _recent->flush();
    // "At the end of this book" means bedtime: no next book follows.
    const bool bedtime = _session && (_session->sleepTimer().endsWithBook() || _session->sleepTimer().stoppedAtBookEnd());
    if (!_reading || !_reading->continuousPlay() || !_args || bedtime) {
        emit nextBookSearched();
        return;
    }
    ScreenTask::run(
        this, _reading->nextBook(_args->source, _args->path),
        [this](std::optional<LibraryEntry> next) {
            if (next) {
                Diagnostics::log(kPrefix, QStringLiteral("next book: ") + next->path);
                _nextBook = std::make_pair(next->path, next->title);
                if (!_nextCard) {
                    _nextCard = new NextBookCard(_bookView);
                    connect(_nextCard, &NextBookCard::accepted, this, &ReaderPage::_openNextBook);
                }
                _nextCard->start(next->title);
            }
            emit nextBookSearched();
        },
        [this](std::exception_ptr) { emit nextBookSearched(); }, ScreenTask::consoleLine(kPrefix + QStringLiteral("❌ 下一本未能找到: ")));
}

bool ReaderPage::_handleNextBookKey(QKeyEvent *event)
{
    if (!_nextCard || !_nextCard->isCounting() || !_isOk(event->key()))
        return false;
    // The press starts the book; its release must not act on this one.
    if (event->type() == QEvent::KeyPress && !event->isAutoRepeat()) {
        _okKeyDown = false;
        _nextCard->dismiss();
        _openNextBook();
    }
    return true;
}

bool ReaderPage::onBackRequested()
{
    if (_nextCard && _nextCard->isCounting()) {
        _nextCard->dismiss();
        return true;
    }
    return false;
}

void ReaderPage::_openNextBook()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator || !_nextBook || !_args)
        return;
    ReaderPageArgs next{_args->source, _nextBook->first, _nextBook->second};
    const QPointer<ReaderPage> self(this);
    // This reader gives its place to the next one, so Back still leads to the library.
    QTimer::singleShot(0, navigator, [navigator, self, next] {
        PageRoute *top = navigator->currentRoute();
        if (!self || !top || top->page() != self.data())
            return;
        navigator->pop();
        runReported(navigator->push(AppRoutes::reader, QVariant::fromValue(next)), nullptr, kPrefix,
                    QStringLiteral("下一本未能打开"));
    });
}
