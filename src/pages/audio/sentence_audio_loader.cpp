/*
 * Turns a route argument into audio the player can open and the sentence and waveform data that go
 * with it. The argument is first sorted into SentencePlayerArgs; resolve then finds the media to
 * play and the local file whose neighbours hold the analysis, and its result feeds readAnalysis
 * and open. The slow steps are coroutines that take their arguments by value, so a suspended step
 * keeps its own copies. Having no usable location ends resolve with a message, while failed
 * downloads and unreadable files are thrown as AppError.
 */
#include "pages/audio/sentence_audio_loader.h"

#include "core/reader_page_args.h"
#include "data/services/audio_analysis_service.h"
#include "data/services/remote_transfer.h"
#include "data/services/source_file_helper.h"
#include "data/services/source_reachability.h"
#include "data/sources/source_backend.h"
#include "data/sources/source_backends.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace {

const QString kPrefix = QStringLiteral("AudioSentence: ");

// Accepts only a value that really holds a QString. A number is not converted to text, and an
// empty string still counts as text.
std::optional<QString> textOf(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QString>())
        return value.toString();
    return std::nullopt;
}

// The whole file, or why it could not be read.
struct ReadFile {
    QByteArray bytes;
    QString error;
};

// A failed open comes back as a value, so the worker thread tries both files and readAnalysis
// decides what to throw.
ReadFile readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("无法读取分析文件: %1 (%2)").arg(path, file.errorString())};
    return {file.readAll(), {}};
}

} // namespace

SentencePlayerArgs SentencePlayerArgs::fromRoute(const QVariant &argument)
{
    SentencePlayerArgs args;
    // Types are matched exactly, so an argument merely convertible to one of these leaves every
    // field unset.
    const QMetaType type = argument.metaType();
    if (type == QMetaType::fromType<ReaderPageArgs>()) {
        const auto reader = argument.value<ReaderPageArgs>();
        args.source = reader.source;
        args.remotePath = reader.path;
        args.title = reader.title;
    } else if (type == QMetaType::fromType<RecentEntity>()) {
        // Neither source nor remotePath is set here, so resolve goes straight to audioLocation.
        const auto recent = argument.value<RecentEntity>();
        args.recent = recent;
        args.audioLocation = recent.path;
        args.title = recent.title;
    } else if (type == QMetaType::fromType<QVariantMap>()) {
        const QVariantMap map = argument.toMap();
        const QVariant source = map.value(QStringLiteral("source"));
        if (source.metaType() == QMetaType::fromType<SourceEntity>())
            args.source = source.value<SourceEntity>();
        // The first key that holds a text wins, in this order, and later keys are not looked at.
        for (const QString key : {QStringLiteral("path"), QStringLiteral("audioPath"), QStringLiteral("fullPath")}) {
            if (const std::optional<QString> text = textOf(map.value(key))) {
                args.remotePath = text;
                break;
            }
        }
        args.title = textOf(map.value(QStringLiteral("title")));
    } else if (type == QMetaType::fromType<QString>()) {
        const QString text = argument.toString();
        args.audioLocation = text;
        args.title = SentenceAudioLoader::lastPathComponent(text);
    }
    return args;
}

bool SentenceAudioLoader::isHttp(const QString &location)
{
    return location.startsWith(QLatin1String("http://")) || location.startsWith(QLatin1String("https://"));
}

QString SentenceAudioLoader::lastPathComponent(const QString &location)
{
    if (isHttp(location) || location.startsWith(QLatin1String("file://")))
        return QUrl(location).fileName();
    return location.section(QLatin1Char('/'), -1);
}

QString SentenceAudioLoader::_resolveAnalysisDirectory(const QString &localPath)
{
    return QFileInfo(localPath).dir().path();
}

QCoro::Task<SentenceAudioLoader::Resolution> SentenceAudioLoader::resolve(Backends backends, SentencePlayerArgs args)
{
    Resolution result;
    SentenceAudio &audio = result.audio;
    const qint64 sourceId = args.source ? args.source->id : SourceEntity::autoIncrement;
    // Snapshot taken before anything is fetched. Comparing it with the marks at the end shows
    // whether offlineCopies changed while this audio was being resolved.
    const SourceReachability::Marks before = SourceReachability::marks(sourceId);
    QString location = args.audioLocation.value_or(QString());
    std::optional<Address> address;
    // A given audioLocation takes precedence; the source is asked only when that is empty.
    if (location.isEmpty() && args.source && !args.remotePath.value_or(QString()).isEmpty()) {
        address = co_await _resolveAudioUri(backends, *args.source, *args.remotePath);
        if (!address) {
            result.endMessage = QStringLiteral("无法解析音频路径");
            co_return result;
        }
        // One text form for both kinds: a plain path for a file, a URL for a stream, which is what
        // isHttp tells apart below.
        location = address->media.isFile() ? address->media.localFile() : address->media.toString();
    }
    if (location.isEmpty()) {
        result.endMessage = QStringLiteral("未指定音频文件");
        co_return result;
    }

    const bool http = isHttp(location);
    if (address) {
        audio.media = address->media;
    } else {
        // Given as a plain location (a recent record, a text): no source signs it in.
        audio.media = http ? AudioMedia::stream(QUrl(location)) : AudioMedia::file(location);
    }
    audio.location = audio.media.isFile() ? location : audio.media.toString();
    audio.analysisInput = location;
    if (http && args.source && args.source->kind() == SourceKind::webdav && address && address->sourcePath) {
        // The server's audio is played as a stream; its analysis needs the local cache copy.
        const std::shared_ptr<SourceBackend> backend = backends->backendFor(*args.source);
        // sourcePath is set only for audio the source itself holds, so a URL on a different server
        // is not fetched and keeps itself as analysisInput. A failed download throws out of
        // resolve, even though the stream address was found.
        audio.analysisInput = co_await _downloadToCache(backend, *address->sourcePath);
    }
    // Has to follow the download, because it checks the files beside the final analysisInput.
    audio.analysisReady = AudioAnalysisService::analysisCurrent(audio.analysisInput);
    audio.offlineCopy = SourceReachability::marks(sourceId).offlineCopies != before.offlineCopies;
    Diagnostics::log(kPrefix, QStringLiteral("audio = %1, analysis beside %2 (%3)")
                                  .arg(Diagnostics::redactUrl(audio.location), audio.analysisInput,
                                       audio.analysisReady ? QStringLiteral("ready") : QStringLiteral("missing")));
    co_return result;
}

std::optional<QString> SentenceAudioLoader::pathOnSource(const SourceEntity &source, const QUrl &url)
{
    if (source.kind() != SourceKind::webdav)
        return std::nullopt;
    const QUrl root(source.uri);
    // A port left out counts as the default of the source's scheme, so an https URL with :443
    // matches one without it.
    if (url.scheme().compare(root.scheme(), Qt::CaseInsensitive) != 0
        || url.host().compare(root.host(), Qt::CaseInsensitive) != 0
        || url.port(root.scheme() == QLatin1String("https") ? 443 : 80)
            != root.port(root.scheme() == QLatin1String("https") ? 443 : 80))
        return std::nullopt;
    QString base = root.path(QUrl::FullyDecoded);
    // The closing slash makes the prefix end at a folder name; otherwise "/dav" would also match
    // "/david/x.mp3".
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString path = url.path(QUrl::FullyDecoded);
    // A path equal to the base is the source's folder itself and names no file.
    if (!path.startsWith(base) || path.size() == base.size())
        return std::nullopt;
    const QString rest = path.mid(base.size());
    // The prefix test alone would pass "/dav/../x.mp3", which leaves the source's folder. The path
    // is already decoded, so an escaped ".." is caught as well.
    if (rest.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return std::nullopt;
    return QLatin1Char('/') + rest;
}

QCoro::Task<std::optional<SentenceAudioLoader::Address>>
SentenceAudioLoader::_resolveAudioUri(Backends backends, SourceEntity source, QString remotePath)
{
    QString path = remotePath;
    if (isHttp(remotePath)) {
        const QUrl url(remotePath);
        const std::optional<QString> onSource = pathOnSource(source, url);
        // Only the source's own server gets the source's sign-in.
        if (!onSource)
            co_return Address{AudioMedia::stream(url), std::nullopt};
        // From here a full URL on the source's server is handled like a logical path.
        path = *onSource;
    } else if (remotePath.startsWith(QLatin1String("file://"))) {
        co_return Address{AudioMedia::file(QUrl(remotePath).toLocalFile()), std::nullopt};
    }
    const std::shared_ptr<SourceBackend> backend = backends->backendFor(source);
    // An SMB audio is downloaded into the cache here; a WebDAV one is streamed with its sign-in.
    const std::optional<AudioMedia> media = co_await backend->playerAddress(path);
    // Without an address SMB throws, while other kinds return nothing, which resolve turns into
    // its end message.
    if (!media || media->isEmpty()) {
        if (source.kind() == SourceKind::smb)
            throw AppError(ErrorKind::exception, QStringLiteral("SMB 音频下载失败：") + path);
        co_return std::nullopt;
    }
    // The logical path goes back with the media so that resolve can fetch the same file for its
    // analysis.
    co_return Address{*media, path};
}

QCoro::Task<QString> SentenceAudioLoader::_downloadToCache(std::shared_ptr<SourceBackend> backend, QString path)
{
    const std::optional<QString> local = co_await backend->fetch(path, TransferOptions::sentencePlayer());
    // No path, a path that is not a file, and an empty file all count as a failed download.
    if (!local || !QFileInfo(*local).isFile() || QFileInfo(*local).size() == 0)
        throw AppError(ErrorKind::fileSystem, QStringLiteral("音频下载失败：") + path);
    co_return *local;
}

// Both paths come from the audio's folder and base name: for base name "a" in "/m" they are
// "/m/a.sentences.json" and "/m/a.wave.json".
QCoro::Task<SentenceAnalysis> SentenceAudioLoader::readAnalysis(QString analysisInput)
{
    const QString folder = _resolveAnalysisDirectory(analysisInput);
    const QString name = AudioAnalysisService::baseNameWithoutExtension(analysisInput);
    const QString sentencesPath = QDir(folder).filePath(name + QStringLiteral(".sentences.json"));
    const QString wavePath = QDir(folder).filePath(name + QStringLiteral(".wave.json"));
    // Read off the UI thread; the records are built back on it.
    QFuture<std::pair<ReadFile, ReadFile>> reading = QtConcurrent::run([sentencesPath, wavePath] {
        // The lambda owns copies of both paths and touches nothing else of the coroutine, since it
        // runs on a pool thread.
        return std::pair<ReadFile, ReadFile>(readWhole(sentencesPath), readWhole(wavePath));
    });
    const std::pair<ReadFile, ReadFile> texts = co_await reading;
    // When neither file could be opened, the sentences file's error is the one thrown.
    for (const ReadFile *file : {&texts.first, &texts.second})
        if (!file->error.isEmpty())
            throw AppError(ErrorKind::fileSystem, file->error);
    SentenceAnalysis analysis;
    // Parsing may throw too, so a caller gets both parts or neither.
    analysis.sentences = SentencesData::fromJsonText(texts.first.bytes);
    analysis.wave = WaveData::fromJsonText(texts.second.bytes);
    co_return analysis;
}

QCoro::Task<void> SentenceAudioLoader::open(QPointer<AudioPlayer> player, AudioMedia media)
{
    // The QPointer turns null once the player is destroyed, so a player that is already gone ends
    // in an error instead of a dangling call.
    if (!player)
        throw AppError(ErrorKind::audioPlayer, QStringLiteral("没有音频播放器"));
    co_await player->open(media);
}
