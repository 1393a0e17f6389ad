#pragma once

#include <memory>

class AppSettings;
class BookOpener;
class LibraryController;
class LibraryRepository;
class MediaSession;
class MprisService;
struct PlaybackServices;
class PlayerController;
class ReaderController;
class ReadingServices;
class SourceBackends;

// What the application's screens are given: the repository, the source back ends, the book
// opener and the models, owned here for the whole program run. The library model is made on
// its first read (the home screen's first build), which also starts its init; the two other
// models, which nothing reads yet, are made on their first read too.
class AppServices {
public:
    explicit AppServices(std::shared_ptr<LibraryRepository> repository);
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    const std::shared_ptr<LibraryRepository> &repository() const { return _repository; }
    const std::shared_ptr<SourceBackends> &sourceBackends() const { return _backends; }
    const std::shared_ptr<BookOpener> &bookOpener() const { return _bookOpener; }
    // The user's preferences (settings.json in the application-data folder).
    AppSettings *settings() const { return _settings.get(); }
    // The desktop's media controls; startMediaControls() puts them on the session bus.
    MediaSession *mediaSession() const { return _media.get(); }
    void startMediaControls();
    // What a playing screen is given (settings, media controls).
    PlaybackServices playbackServices() const;
    // The recent records, the preferences and the next book, for the reader and the player.
    ReadingServices *readingServices() const { return _reading.get(); }

    LibraryController *libraryController();
    // Null until the first read.
    LibraryController *createdLibraryController() const { return _library.get(); }
    ReaderController *readerController();
    PlayerController *playerController();
    bool readerControllerCreated() const { return _reader != nullptr; }

private:
    std::shared_ptr<LibraryRepository> _repository;
    std::shared_ptr<SourceBackends> _backends;
    std::shared_ptr<BookOpener> _bookOpener;
    std::unique_ptr<AppSettings> _settings;
    std::unique_ptr<MprisService> _mpris;
    std::unique_ptr<MediaSession> _media;
    std::unique_ptr<ReadingServices> _reading;
    std::unique_ptr<LibraryController> _library;
    std::unique_ptr<ReaderController> _reader;
    std::unique_ptr<PlayerController> _player;
};
