#pragma once

#include "core/route_names.h"
#include "data/sources/source_backends.h"
#include "pages/audio/audio_sentence_page.h"

#include <QList>
#include <QSize>
#include <QStackedWidget>

#include <memory>

namespace zvtest {

// A window of the given size, shown and active, with a navigator that knows a blank home
// route and the sentence player (its player made by `players`, its sources reached through
// one set of back ends kept for the window's life, as the application keeps its own). open() pushes the sentence
// player with an argument and waits until its loading has ended.
class SentenceWindow {
public:
    explicit SentenceWindow(QSize size, AudioSentencePage::PlayerFactory players);
    SentenceWindow(const SentenceWindow &) = delete;
    SentenceWindow &operator=(const SentenceWindow &) = delete;

    bool ready() const { return _ready; }
    Navigator *navigator() const { return _navigator; }
    const std::shared_ptr<SourceBackends> &backends() const { return _backends; }
    QStackedWidget &stack() { return _stack; }
    // Every full-screen dialog pushed over the sentence player (the analysis screen).
    QList<QWidget *> dialogsPushed() const { return _dialogs; }
    // Pushes the route; the page, or nullptr when nothing was pushed.
    AudioSentencePage *push(const QVariant &argument);
    // Pushes and waits for the end of loading (nullptr when it did not end in time).
    AudioSentencePage *open(const QVariant &argument, int timeoutMs = 60000);

private:
    std::shared_ptr<SourceBackends> _backends = std::make_shared<SourceBackends>();
    QStackedWidget _stack;
    RouteObserver _observer;
    Navigator *_navigator = nullptr;
    QList<QWidget *> _dialogs;
    bool _ready = false;
};

// The two analysis files beside an audio path: sentences as (start, end) seconds, peaks.
void writeAnalysisFiles(const QString &audioPath, const QList<std::pair<double, double>> &sentences,
                        const QList<double> &peaks);

} // namespace zvtest
