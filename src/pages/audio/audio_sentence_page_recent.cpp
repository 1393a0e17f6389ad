// The sentence player's recent record: a lesson is taken up at the sentence it was left at,
// from the recent list or from its folder, and its place is kept as it plays.

#include "pages/audio/audio_sentence_page.h"

#include "controllers/reading_services.h"
#include "data/services/recent_repository.h"
#include "widgets/notice.h"
#include "widgets/screen_task.h"

namespace {

const QString kPrefix = QStringLiteral("AudioSentence: ");
const QColor kNoticeBlue(0x1D, 0x4E, 0xD8);

// The source's logical path of the lesson, when it was opened from a source's folder.
std::optional<QString> sourcePathOf(const SentencePlayerArgs &args)
{
    if (!args.source || !args.remotePath || args.remotePath->isEmpty())
        return std::nullopt;
    const QString &path = *args.remotePath;
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))
        || path.startsWith(QLatin1String("file://")))
        return std::nullopt;
    return path;
}

} // namespace

void AudioSentencePage::_findRecentThenOpen()
{
    if (!_reading) {
        _openAudio();
        return;
    }
    // Opened from the recent list: the record itself says where the lesson was left.
    if (_args.recent) {
        _recent = _reading->trackRecord(*_args.recent, this);
        if (_args.recent->lastPage)
            _resumeIndex = *_args.recent->lastPage - 1;
        _openAudio();
        return;
    }
    const std::optional<QString> path = sourcePathOf(_args);
    if (!path) {
        _openAudio();
        return;
    }
    _recent = _reading->trackLesson(*_args.source, *path, _audio.analysisInput, shownTitle(), this);
    if (!_recent) {
        _openAudio();
        return;
    }
    const std::shared_ptr<RecentRepository> recents = _reading->recents();
    const QString key = _recent->record().bookKey;
    const auto found = [this](std::optional<RecentEntity> record) {
        if (record && record->lastPage)
            _resumeIndex = *record->lastPage - 1;
        _openAudio();
    };
    // A record that cannot be read only costs the place: the lesson starts at the beginning.
    ScreenTask::run(this, recents->find(key), found, [this](std::exception_ptr) { _openAudio(); },
                    ScreenTask::consoleLine(kPrefix + QStringLiteral("❌ 最近阅读未能读取: ")));
}

void AudioSentencePage::_startPlayback()
{
    SentencePlayback &p = *_playback;
    const qint64 count = p.sentences().size();
    if (_resumeIndex && *_resumeIndex > 0 && *_resumeIndex < count && p.sentenceMode()) {
        _resumedSentence = _resumeIndex;
        p._playSentence(*_resumeIndex);
        Notice::show(this, QStringLiteral("从第 %1 句继续（按 Home 回到第一句）").arg(*_resumeIndex + 1), kNoticeBlue);
    } else {
        p.start();
    }
    if (_recent) {
        connect(_playback, &SentencePlayback::changed, this, &AudioSentencePage::_noteRecentPlace, Qt::UniqueConnection);
        _noteRecentPlace();
        _recent->open();
    }
}

void AudioSentencePage::_noteRecentPlace()
{
    if (!_recent)
        return;
    const SentencePlayback &p = *_playback;
    const qint64 index = p.currentSentenceIndex();
    std::optional<qint64> start;
    for (const SentenceSegment &s : p.sentences())
        if (s.index == index)
            start = s.start;
    _recent->setPlace(index + 1, start.value_or(p.position()));
}
