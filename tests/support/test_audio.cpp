/*
 * Makes test audio by running command-line tools, with runTool() as the one place that starts a
 * process and turns its failure into text. Speech is built phrase by phrase in a temporary folder,
 * joined by sox and then brought to the wanted format by encodeAs(); silence, tones and repeats
 * come straight from ffmpeg. An empty string means success, so the steps of makeSpeech() stop at
 * the first text that is not empty.
 */
#include "support/test_audio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace zvtest {

QString runTool(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    // A tool that reads its standard input meets the end of it at once instead of waiting for
    // keys.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return program + QStringLiteral(" could not be started: ") + process.errorString();
    // The limit is ten minutes, apart from the 30 seconds allowed for starting.
    if (!process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished();
        return program + QStringLiteral(" did not finish");
    }
    // Filled before the exit code is checked, so a failed tool still hands over what it printed;
    // after a failed start or a timeout it is left untouched.
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
    return {};
}

double probeSeconds(const QString &file)
{
    QString out;
    const QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                           QStringLiteral("format=duration"), QStringLiteral("-of"),
                           QStringLiteral("default=noprint_wrappers=1:nokey=1"), file};
    if (!runTool(QStringLiteral("ffprobe"), args, &out).isEmpty())
        return 0;
    // ffprobe ends its answer with a line break, hence the trim; text that is not a number also
    // gives 0.
    return out.trimmed().toDouble();
}

// Converts a WAV made here into the file's own format (a plain copy for .wav).
static QString encodeAs(const QString &wav, const QString &file)
{
    if (file.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)) {
        // QFile::copy refuses to overwrite, so an older file must go first; ffmpeg below gets -y
        // for the same purpose.
        QFile::remove(file);
        return QFile::copy(wav, file) ? QString() : QStringLiteral("cannot copy to ") + file;
    }
    return runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"),
                                              QStringLiteral("error"), QStringLiteral("-i"), wav, file});
}

// Phrases spoken by espeak-ng joined with the given pauses; with `trim`, each phrase is cut to
// its voice first (sox's silence effect from both ends).
static QString makeSpeech(const QString &file, const QStringList &phrases, const QList<double> &gaps, bool trim,
                          QList<Span> *spans)
{
    // The folder and all pieces in it vanish on return, so the result has to be written to `file`
    // before then.
    QTemporaryDir work;
    if (!work.isValid())
        return QStringLiteral("no temporary folder");
    QStringList pieces;
    QList<Span> made;
    double at = 0;
    for (int i = 0; i < phrases.size(); ++i) {
        QString spoken = work.filePath(QStringLiteral("spoken%1.wav").arg(i));
        if (QString e = runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), spoken, phrases[i]}); !e.isEmpty())
            return e;
        if (trim) {
            const QString cut = work.filePath(QStringLiteral("cut%1.wav").arg(i));
            // sox's silence effect, used this way, cuts only at the beginning. The recording is
            // therefore cut, reversed, cut again at what was its end, and reversed back; sound
            // counts from 0.5% of full scale.
            const QStringList args{spoken, cut, QStringLiteral("silence"), QStringLiteral("1"), QStringLiteral("0.01"),
                                   QStringLiteral("0.5%"), QStringLiteral("reverse"), QStringLiteral("silence"),
                                   QStringLiteral("1"), QStringLiteral("0.01"), QStringLiteral("0.5%"),
                                   QStringLiteral("reverse")};
            if (QString e = runTool(QStringLiteral("sox"), args); !e.isEmpty())
                return e;
            spoken = cut;
        }
        // A list shorter than the phrases means no pause after the rest.
        const double gap = i < gaps.size() ? gaps.at(i) : 0.0;
        QString piece = spoken;
        if (i + 1 < phrases.size()) {
            piece = work.filePath(QStringLiteral("padded%1.wav").arg(i));
            // pad adds nothing in front and the gap behind; the last phrase skips this step.
            const QStringList pad{spoken, piece, QStringLiteral("pad"), QStringLiteral("0"), QString::number(gap)};
            if (QString e = runTool(QStringLiteral("sox"), pad); !e.isEmpty())
                return e;
        }
        // Measured on the unpadded recording, so a span leaves out the pause. Phrases of 1.2 s and
        // 0.8 s with a 0.5 s gap give spans 0 to 1.2 and 1.7 to 2.5.
        const double length = probeSeconds(spoken);
        made.append(Span{at, at + length});
        at += length + (i + 1 < phrases.size() ? gap : 0);
        pieces << piece;
    }
    const QString joined = work.filePath(QStringLiteral("joined.wav"));
    // Given several inputs, sox joins them in order into the last name.
    if (QString e = runTool(QStringLiteral("sox"), pieces + QStringList{joined}); !e.isEmpty())
        return e;
    if (spans)
        *spans = made;
    return encodeAs(joined, file);
}

QString makeSpeechWithPauses(const QString &file, const QStringList &phrases, double pauseSeconds, QList<Span> *spans)
{
    // The list holds one pause too many, which makeSpeech() ignores for the last phrase. Without
    // trimming, quiet at the edges of a recording lies inside its span and adds to the audible
    // pause.
    return makeSpeech(file, phrases, QList<double>(phrases.size(), pauseSeconds), false, spans);
}

QString makeSpeechWithGaps(const QString &file, const QStringList &phrases, const QList<double> &gapsSeconds,
                           QList<Span> *spans)
{
    return makeSpeech(file, phrases, gapsSeconds, true, spans);
}

QString makeSilence(const QString &file, double seconds, int rate)
{
    // anullsrc has no end of its own; -t sets the length.
    return runTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("anullsrc=r=%1:cl=mono").arg(rate), QStringLiteral("-t"), QString::number(seconds),
                    file});
}

QString makeSilenceToneSilence(const QString &file, double pieceSeconds, int rate)
{
    // A full-scale sine between two silences: aevalsrc gives sample-exact pieces.
    const QString expr = QStringLiteral("if(between(t\\,%1\\,%2)\\,sin(2*PI*440*t)\\,0)")
                             .arg(pieceSeconds)
                             .arg(2 * pieceSeconds);
    return runTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("aevalsrc=%1:s=%2:d=%3").arg(expr).arg(rate).arg(3 * pieceSeconds), file});
}

QString repeatAudio(const QString &piece, const QString &file, int times)
{
    // -stream_loop counts the extra rounds: 3 times needs 2, and once needs 0. `times` must be at
    // least 1, as ffmpeg takes -1 for an endless loop.
    return runTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-stream_loop"), QString::number(times - 1), QStringLiteral("-i"), piece,
                    QStringLiteral("-c"), QStringLiteral("copy"), file});
}

} // namespace zvtest
