/*
 * Hosts the sentence player in a navigator of its own and writes the analysis files it can be
 * tested with. The constructor must have pushed home before push() or open() is used; open()
 * builds on push() and adds the wait for loading. Pages made by the route share the window's back
 * ends.
 */
#include "support/sentence_window.h"

#include "data/services/audio_analysis_service.h"
#include "utils/json_io.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

namespace zvtest {

SentenceWindow::SentenceWindow(QSize size, AudioSentencePage::PlayerFactory players)
{
    const auto makePage = [players, backends = _backends] { return new AudioSentencePage(backends, players); };
    QHash<QString, RouteFactory> routes{{AppRoutes::home, [] { return new RoutePage; }},
                                        {AppRoutes::audioSentence, makePage}};
    _navigator = new Navigator(&_stack, routes, &_observer, &_stack);
    // Connected before the first push, so no route goes by unseen; only full-screen dialogs are
    // kept.
    QObject::connect(_navigator, &Navigator::routePushed, _navigator, [this](PageRoute *route) {
        if (route->isFullscreenDialog())
            _dialogs << route->page();
    });
    QCoro::Task<QVariant> home = _navigator->push(AppRoutes::home);
    Q_UNUSED(home);
    _stack.resize(size);
    _stack.show();
    QApplication::setActiveWindow(&_stack);
    // The wait for activation starts only once the window is exposed, and ready() needs both.
    _ready = QTest::qWaitForWindowExposed(&_stack) && QTest::qWaitForWindowActive(&_stack);
}

AudioSentencePage *SentenceWindow::push(const QVariant &argument)
{
    QCoro::Task<QVariant> pushed = _navigator->push(AppRoutes::audioSentence, argument);
    Q_UNUSED(pushed);
    // If nothing was pushed, the blank home page is still current and fails the cast, which gives
    // nullptr.
    return qobject_cast<AudioSentencePage *>(_navigator->currentRoute()->page());
}

AudioSentencePage *SentenceWindow::open(const QVariant &argument, int timeoutMs)
{
    AudioSentencePage *page = push(argument);
    if (!page)
        return nullptr;
    QSignalSpy finished(page, &AudioSentencePage::loadingFinished);
    if (!finished.wait(timeoutMs))
        return nullptr;
    return page;
}

void writeAnalysisFiles(const QString &audioPath, const QList<std::pair<double, double>> &sentences,
                        const QList<double> &peaks)
{
    // Indexes follow list order from 0: (0, 1.5) and (2, 3) become entries 0 and 1. An empty list
    // still writes an empty array.
    Json list = Json::array();
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        Json entry = Json::object();
        entry["index"] = std::int64_t(i);
        entry["start"] = sentences[i].first;
        entry["end"] = sentences[i].second;
        list.push_back(entry);
    }
    Json root = Json::object();
    root["sentences"] = list;
    JsonIo::writeFile(AudioAnalysisService::sentencesFilePath(audioPath), root);
    Json wave = Json::object();
    wave["peaks"] = Json::array();
    for (double p : peaks)
        wave["peaks"].push_back(p);
    JsonIo::writeFile(AudioAnalysisService::waveFilePath(audioPath), wave);
}

} // namespace zvtest
