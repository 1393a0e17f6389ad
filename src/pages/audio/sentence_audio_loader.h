#pragma once

#include "data/models/audio_analysis.h"
#include "data/models/recent_entity.h"
#include "data/models/source_entity.h"
#include "platform/audio_player.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <QCoroTask>

#include <memory>
#include <optional>

class SourceBackend;
class SourceBackends;

// What the sentence player was opened with, read from its route argument.
struct SentencePlayerArgs {
    std::optional<RecentEntity> recent;
    std::optional<SourceEntity> source;
    // The entry's logical path inside the source.
    std::optional<QString> remotePath;
    // A local file path or an http(s) URL; filled in while loading when not given.
    std::optional<QString> audioLocation;
    std::optional<QString> title;

    // A ReaderPageArgs (source, path, title); a RecentEntity (the record, its path as the
    // audio location, its title); a map with string keys ("source"; the first text of "path",
    // "audioPath", "fullPath"; "title"); a text (the audio location, its last path component
    // as the title). Anything else sets nothing.
    static SentencePlayerArgs fromRoute(const QVariant &argument);
};

// The audio once found, and where its analysis lies.
struct SentenceAudio {
    // The audio location as the screen keeps it: a local file path or the server's URL
    // (without user information).
    QString location;
    // What the player opens: the local file, or the server's stream with the source's sign-in
    // (which only the player reads).
    AudioMedia media;
    // The local file whose analysis files lie beside it (the audio itself, or the cache copy
    // of a server's audio).
    QString analysisInput;
    // Both analysis files are there and not older than the audio.
    bool analysisReady = false;
    // The audio is a cache copy played while its server could not be reached.
    bool offlineCopy = false;
};

// The two analysis files, read back.
struct SentenceAnalysis {
    SentencesData sentences;
    WaveData wave;
};

// The sentence player's loading steps that do not touch the screen: finding the audio on its
// source, where its analysis lies, reading the analysis, and opening the player. Sources are
// reached only through their back ends, which keep every credential and network client to
// themselves. Each step holds what it uses, so it may outlive the screen that started it.
class SentenceAudioLoader {
public:
    using Backends = std::shared_ptr<SourceBackends>;

    // Either the audio, or the message that loading ends with ("无法解析音频路径",
    // "未指定音频文件"). Failures (a download, a cache path) are thrown.
    struct Resolution {
        std::optional<QString> endMessage;
        SentenceAudio audio;
    };
    static QCoro::Task<Resolution> resolve(Backends backends, SentencePlayerArgs args);

    // What the player opens for a remote path of a source, and the source's logical path of
    // that audio (when the source holds it). A full "http://" or "https://" path is streamed as
    // it is, signed in only when it lies on the WebDAV source's own server; a "file://" path
    // is that file; a WebDAV file is streamed from the server; an SMB file is downloaded into
    // the cache first (failing with "SMB 音频下载失败：" + path when that yields no file); a
    // local folder's file is played in place; for any other source, the path itself when such
    // a local file exists. None when nothing fits.
    struct Address {
        AudioMedia media;
        std::optional<QString> sourcePath;
    };
    static QCoro::Task<std::optional<Address>> _resolveAudioUri(Backends backends, SourceEntity source,
                                                                QString remotePath);
    // The folder that holds the file at localPath.
    static QString _resolveAnalysisDirectory(const QString &localPath);

    // The analysis files beside analysisInput; a file that is not a JSON object, or one whose
    // entries have the wrong types, fails.
    static QCoro::Task<SentenceAnalysis> readAnalysis(QString analysisInput);

    // Opens the audio in the player (a local file, or the stream with its sign-in).
    static QCoro::Task<void> open(QPointer<AudioPlayer> player, AudioMedia media);

    // The last path component of a local path or URL ("" when there is none).
    static QString lastPathComponent(const QString &location);
    static bool isHttp(const QString &location);
    // The logical path of a URL on the WebDAV source's server, below the source's folder.
    static std::optional<QString> pathOnSource(const SourceEntity &source, const QUrl &url);

    // The cache copy of a remote file, downloaded unless a non-empty copy is there; a file the
    // source does not hold is a failure.
    static QCoro::Task<QString> _downloadToCache(std::shared_ptr<SourceBackend> backend, QString path);
};
