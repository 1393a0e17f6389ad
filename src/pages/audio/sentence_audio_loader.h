#pragma once

#include "data/models/audio_analysis.h"
#include "data/models/recent_entity.h"
#include "data/models/source_entity.h"
#include "platform/audio_player.h"

#include <QString>
#include <QUrl>
#include <QVariant>

#include <QCoroTask>

#include <optional>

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

// The audio the player opens: a local file, or an HTTP(S) address with the request headers it
// needs. The address carries no user information; headers never reach a console line.
struct SentenceAudioMedia {
    std::optional<QString> localFile;
    QUrl url;
    AudioPlayer::Headers headers;
};

// The audio once found, and where its analysis lies.
struct SentenceAudio {
    // The audio location as the screen keeps it: a local file path or the server's URL
    // (without user information).
    QString location;
    SentenceAudioMedia media;
    // The local file whose analysis files lie beside it (the audio itself, or the cache copy
    // of a server's audio).
    QString analysisInput;
    // Both analysis files are there.
    bool analysisReady = false;
};

// The two analysis files, read back.
struct SentenceAnalysis {
    SentencesData sentences;
    WaveData wave;
};

// The sentence player's loading steps that do not touch the screen: finding the audio on its
// source, where its analysis lies, reading the analysis, and opening the player. Every step
// that depends on how a source is reached sits here.
class SentenceAudioLoader {
public:
    // Either the audio, or the message that loading ends with ("无法解析音频路径",
    // "未指定音频文件"). Failures (a download, a cache path) are thrown.
    struct Resolution {
        std::optional<QString> endMessage;
        SentenceAudio audio;
    };
    static QCoro::Task<Resolution> resolve(SentencePlayerArgs args);

    // A playable address for a remote path of a source: a full "http://", "https://" or
    // "file://" path as it is; the server URL of a WebDAV file; the downloaded cache copy of an
    // SMB file (its download failing with "SMB 音频下载失败：" + path when it yields nothing); the
    // file of a local folder source; for any other source, the path itself when such a local
    // file exists. None when nothing fits.
    static QCoro::Task<std::optional<QUrl>> _resolveAudioUri(SourceEntity source, QString remotePath);
    // The folder that holds the file at localPath.
    static QString _resolveAnalysisDirectory(const QString &localPath);

    // The analysis files beside analysisInput; a file that is not a JSON object, or one whose
    // entries have the wrong types, fails.
    static QCoro::Task<SentenceAnalysis> readAnalysis(QString analysisInput);

    // Opens the audio in the player (a local file, or the URL with its headers).
    static QCoro::Task<void> open(AudioPlayer *player, SentenceAudioMedia media);

    // The last path component of a local path or URL ("" when there is none).
    static QString lastPathComponent(const QString &location);
    static bool isHttp(const QString &location);

    // The sentence player's downloads into the source's cache: a missing file is an error.
    static QCoro::Task<std::optional<QString>> _downloadSmbFileToLocal(QString path, SourceEntity source);
    static QCoro::Task<QString> _downloadWebDavFileToLocal(QString path, SourceEntity source);
};
