#include "app_routes.h"

#include "app_services.h"
#include "pages/audio/audio_sentence_page.h"
#include "pages/library_home_page.h"
#include "pages/reader/reader_page.h"
#include "pages/reader/sync_manager_page.h"
#include "pages/video/video_sentence_page.h"

QHash<QString, RouteFactory> AppRouteTable::routes(AppServices &services)
{
    AppServices *s = &services;
    return {
        // The library model is made when the home screen is first built.
        {AppRoutes::home, [s] { return new LibraryHomePage(s->libraryController()); }},
        {AppRoutes::reader, [s] { return new ReaderPage(s->bookOpener()); }},
        {AppRoutes::audioSentence, [s] { return new AudioSentencePage(s->sourceBackends()); }},
        {AppRoutes::videoSentence, [] { return new VideoSentencePage; }},
        {AppRoutes::syncManager, [s] { return new SyncManagerPage(s->sourceBackends()); }},
    };
}
