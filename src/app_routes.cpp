/*
 * Builds the table that maps each route name to a factory for its screen. Nothing is constructed
 * when the table is made; a factory asks the services for what its screen needs when it runs. The
 * factories hold a plain pointer to the services, which must therefore outlive the table.
 */
#include "app_routes.h"

#include "app_services.h"
#include "controllers/playback_session.h"
#include "pages/audio/audio_sentence_page.h"
#include "pages/library_home_page.h"
#include "pages/reader/reader_page.h"
#include "pages/reader/sync_manager_page.h"
#include "pages/settings_page.h"
#include "pages/video/video_sentence_page.h"

QHash<QString, RouteFactory> AppRouteTable::routes(AppServices &services)
{
    AppServices *s = &services;
    return {
        // The library model is made when the home screen is first built.
        {AppRoutes::home, [s] { return new LibraryHomePage(s->libraryController()); }},
        {AppRoutes::reader, [s] {
             // The page gets its playback and reading services before it is returned, so the
             // navigator receives it fully equipped.
             auto *page = new ReaderPage(s->bookOpener());
             page->setPlaybackServices(s->playbackServices());
             page->setReadingServices(s->readingServices());
             return page;
         }},
        {AppRoutes::audioSentence, [s] {
             auto *page = new AudioSentencePage(s->sourceBackends());
             page->setPlaybackServices(s->playbackServices());
             page->setReadingServices(s->readingServices());
             return page;
         }},
        {AppRoutes::videoSentence, [] { return new VideoSentencePage; }},
        {AppRoutes::settings, [s] { return new SettingsPage(s->settings()); }},
        {AppRoutes::syncManager, [s] { return new SyncManagerPage(s->sourceBackends()); }},
    };
}
