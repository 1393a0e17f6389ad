#include "app_services.h"

#include "controllers/library_controller.h"
#include "controllers/player_controller.h"
#include "controllers/reading_services.h"
#include "controllers/reader_controller.h"
#include "data/services/app_settings.h"
#include "data/services/book_opener.h"
#include "data/services/library_repository.h"
#include "data/services/recent_repository.h"
#include "data/sources/source_backends.h"
#include "widgets/reported_task.h"

AppServices::AppServices(std::shared_ptr<LibraryRepository> repository)
    : _repository(std::move(repository)), _backends(std::make_shared<SourceBackends>()),
      _bookOpener(std::make_shared<BookOpener>(_backends)),
      _settings(std::make_unique<AppSettings>())
{
    // The next book follows the grid's order as the library shows it.
    _reading = std::make_unique<ReadingServices>(
        std::make_shared<RecentRepository>(_repository->database()), _settings.get(), _backends,
        [this] { return _library ? _library->sortType() : SortType::name; });
}

AppServices::~AppServices() = default;

LibraryController *AppServices::libraryController()
{
    if (!_library) {
        _library = std::make_unique<LibraryController>(_repository, _backends);
        // Not awaited; a failure goes to the console (no screen is up yet to show it).
        runReported(_library->init(), nullptr, QStringLiteral("Startup: "), QStringLiteral("书库未能初始化"));
    }
    return _library.get();
}

ReaderController *AppServices::readerController()
{
    if (!_reader)
        _reader = std::make_unique<ReaderController>();
    return _reader.get();
}

PlayerController *AppServices::playerController()
{
    if (!_player)
        _player = std::make_unique<PlayerController>();
    return _player.get();
}
