#include "pages/audio/sentence_audio_loader.h"

#include "core/app_routes.h"
#include "data/services/audio_analysis_service.h"
#include "data/services/remote_transfer.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "utils/source_file_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace {

const QString kPrefix = QStringLiteral("AudioSentence: ");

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
    const QMetaType type = argument.metaType();
    if (type == QMetaType::fromType<ReaderPageArgs>()) {
        const auto reader = argument.value<ReaderPageArgs>();
        args.source = reader.source;
        args.remotePath = reader.path;
        args.title = reader.title;
    } else if (type == QMetaType::fromType<RecentEntity>()) {
        const auto recent = argument.value<RecentEntity>();
        args.recent = recent;
        args.audioLocation = recent.path;
        args.title = recent.title;
    } else if (type == QMetaType::fromType<QVariantMap>()) {
        const QVariantMap map = argument.toMap();
        const QVariant source = map.value(QStringLiteral("source"));
        if (source.metaType() == QMetaType::fromType<SourceEntity>())
            args.source = source.value<SourceEntity>();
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

QCoro::Task<SentenceAudioLoader::Resolution> SentenceAudioLoader::resolve(SentencePlayerArgs args)
{
    Resolution result;
    QString location = args.audioLocation.value_or(QString());
    if (location.isEmpty() && args.source && !args.remotePath.value_or(QString()).isEmpty()) {
        const std::optional<QUrl> uri = co_await _resolveAudioUri(*args.source, *args.remotePath);
        if (!uri) {
            result.endMessage = QStringLiteral("无法解析音频路径");
            co_return result;
        }
        location = uri->scheme() == QLatin1String("file") ? uri->toLocalFile() : uri->toString();
    }
    if (location.isEmpty()) {
        result.endMessage = QStringLiteral("未指定音频文件");
        co_return result;
    }

    const bool http = isHttp(location);
    const bool webdav = args.source && args.source->type == QLatin1String("webdav");
    SentenceAudio &audio = result.audio;
    audio.analysisInput = location;
    if (http && webdav) {
        // The server's audio is played as a stream; its analysis needs a local copy.
        QString remote = args.remotePath.value_or(QString());
        if (remote.isEmpty())
            remote = args.recent ? args.recent->path : QString();
        if (remote.isEmpty())
            remote = lastPathComponent(location);
        audio.analysisInput = co_await _downloadWebDavFileToLocal(remote, *args.source);
    }
    if (http) {
        audio.media.url = QUrl(location);
        if (webdav) {
            if (const auto headers = SourceFileHelper::buildAuthHeadersForSource(*args.source))
                audio.media.headers = *headers;
        }
        audio.location = audio.media.url.toString(QUrl::RemoveUserInfo);
    } else {
        audio.media.localFile = location;
        audio.location = location;
    }
    const QString folder = _resolveAnalysisDirectory(audio.analysisInput);
    const QString name = AudioAnalysisService::baseNameWithoutExtension(audio.analysisInput);
    audio.analysisReady = QFileInfo::exists(QDir(folder).filePath(name + QStringLiteral(".sentences.json")))
        && QFileInfo::exists(QDir(folder).filePath(name + QStringLiteral(".wave.json")));
    Diagnostics::log(kPrefix, QStringLiteral("audio = %1, analysis beside %2 (%3)")
                                  .arg(Diagnostics::redactUrl(audio.location), audio.analysisInput,
                                       audio.analysisReady ? QStringLiteral("ready") : QStringLiteral("missing")));
    co_return result;
}

QCoro::Task<std::optional<QUrl>> SentenceAudioLoader::_resolveAudioUri(SourceEntity source, QString remotePath)
{
    if (remotePath.startsWith(QLatin1String("http://")) || remotePath.startsWith(QLatin1String("https://"))
        || remotePath.startsWith(QLatin1String("file://")))
        co_return QUrl(remotePath);
    const QString &type = source.type;
    if (type == QLatin1String("webdav")) {
        QUrl url(source.uri);
        url.setPath(SourceFileHelper::joinRemotePath(url.path(), remotePath));
        co_return url;
    }
    if (type == QLatin1String("smb")) {
        const std::optional<QString> local = co_await _downloadSmbFileToLocal(remotePath, source);
        if (!local)
            throw AppError(QStringLiteral("SMB 音频下载失败：") + remotePath);
        co_return QUrl::fromLocalFile(*local);
    }
    if (type == QLatin1String("local") || type == QLatin1String("local_custom")) {
        const QString root = co_await SourceFileHelper::resolveLocalRoot(source.uri);
        const QString rest = remotePath.startsWith(QLatin1Char('/')) ? remotePath.mid(1) : remotePath;
        co_return QUrl::fromLocalFile(SourceFileHelper::joinLocal(root, rest));
    }
    if (QFileInfo(remotePath).isFile())
        co_return QUrl::fromLocalFile(remotePath);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> SentenceAudioLoader::_downloadSmbFileToLocal(QString path, SourceEntity source)
{
    co_return co_await RemoteTransfer::downloadSmbFileToLocal(path, source, TransferOptions::sentencePlayer());
}

QCoro::Task<QString> SentenceAudioLoader::_downloadWebDavFileToLocal(QString path, SourceEntity source)
{
    co_return co_await RemoteTransfer::downloadWebDavFileToLocal(path, source, TransferOptions::sentencePlayer());
}

QCoro::Task<SentenceAnalysis> SentenceAudioLoader::readAnalysis(QString analysisInput)
{
    const QString folder = _resolveAnalysisDirectory(analysisInput);
    const QString name = AudioAnalysisService::baseNameWithoutExtension(analysisInput);
    const QString sentencesPath = QDir(folder).filePath(name + QStringLiteral(".sentences.json"));
    const QString wavePath = QDir(folder).filePath(name + QStringLiteral(".wave.json"));
    // Read off the UI thread; the records are built back on it.
    QFuture<std::pair<ReadFile, ReadFile>> reading = QtConcurrent::run([sentencesPath, wavePath] {
        return std::pair<ReadFile, ReadFile>(readWhole(sentencesPath), readWhole(wavePath));
    });
    const std::pair<ReadFile, ReadFile> texts = co_await reading;
    for (const ReadFile *file : {&texts.first, &texts.second})
        if (!file->error.isEmpty())
            throw AppError(QStringLiteral("FileSystemException"), file->error);
    SentenceAnalysis analysis;
    analysis.sentences = SentencesData::fromJsonText(texts.first.bytes);
    analysis.wave = WaveData::fromJsonText(texts.second.bytes);
    co_return analysis;
}

QCoro::Task<void> SentenceAudioLoader::open(AudioPlayer *player, SentenceAudioMedia media)
{
    if (!player)
        throw AppError(QStringLiteral("AudioPlayerException"), QStringLiteral("没有音频播放器"));
    if (media.localFile)
        co_await player->openFile(*media.localFile);
    else
        co_await player->openUrl(media.url, media.headers);
}
