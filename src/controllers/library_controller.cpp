#include "controllers/library_controller.h"

#include "data/services/library_repository.h"

LibraryController::LibraryController(std::shared_ptr<LibraryRepository> repository, QObject *parent)
    : QObject(parent), _repository(std::move(repository))
{
}

LibraryController::~LibraryController() = default;

QCoro::Task<void> LibraryController::init()
{
    if (_initStarted)
        co_return;
    _initStarted = true;
    co_await _repository->ensureBuiltinSources();
    co_await refreshSources();
    if (!_sources.isEmpty())
        _currentSource = _sources.first();
    _currentPath = QStringLiteral("/");
    _initialized = true;
    emit changed();
}

QCoro::Task<void> LibraryController::refreshSources()
{
    _sources = co_await _repository->getSources();
    emit changed();
}
