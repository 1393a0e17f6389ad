#include "app_services.h"

#include "controllers/library_controller.h"
#include "controllers/media_session.h"
#include "controllers/playback_session.h"
#include "controllers/player_controller.h"
#include "controllers/reading_services.h"
#include "controllers/reader_controller.h"
#include "core/app_typography.h"
#include "data/services/app_settings.h"
#include "data/services/book_opener.h"
#include "data/services/cache_copy.h"
#include "data/services/library_repository.h"
#include "data/services/recent_repository.h"
#include "data/sources/source_backends.h"
#include "widgets/reported_task.h"

AppServices::AppServices(std::shared_ptr<LibraryRepository> repository)
    : _repository(std::move(repository)), _backends(std::make_shared<SourceBackends>()),
      _bookOpener(std::make_shared<BookOpener>(_backends)),
      _settings(std::make_unique<AppSettings>()),
      _mpris(std::make_unique<MprisService>()),
      _media(std::make_unique<MediaSession>(_mpris.get()))
{
    // The downloads' cache follows the user's limit.
    const auto applyCacheLimit = [settings = _settings.get()] {
        CacheCopy::setLimitBytes(settings->values().cacheLimitBytes);
    };
    applyCacheLimit();
    QObject::connect(_settings.get(), &AppSettings::changed, _settings.get(), applyCacheLimit);
    // The text size the user chose for a TV screen (0: the window's own).
    const auto applyTextScale = [this] { AppTypography::setScaleOverride(_settings->values().textScale); };
    applyTextScale();
    QObject::connect(_settings.get(), &AppSettings::changed, _settings.get(), applyTextScale);
    // The next book follows the grid's order as the library shows it.
    // Without a repository (a screen tried on its own) nothing is recorded.
    _reading = std::make_unique<ReadingServices>(
        _repository ? std::make_shared<RecentRepository>(_repository->database()) : nullptr, _settings.get(), _backends,
        [this] { return _library ? _library->sortType() : SortType::name; });
}

void AppServices::startMediaControls()
{
    _mpris->start();
}

PlaybackServices AppServices::playbackServices() const
{
    return PlaybackServices{_settings.get(), _media.get(), {}};
}

AppServices::~AppServices()
{
    // The screens' session goes before the bus entry it publishes to.
    _media.reset();
    _mpris.reset();
}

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
