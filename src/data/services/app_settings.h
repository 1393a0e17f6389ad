#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

// The user's preferences, kept as "settings.json" in the application-data folder. Screens read
// the current values and follow changes through changed(); the settings screen writes them.
// A store that cannot be read falls back to the defaults with one console line and is left
// alone until the next change overwrites it.
class AppSettings : public QObject {
    Q_OBJECT
public:
    // Sleep timer choices: off, at the end of the current book, or a number of minutes.
    enum class SleepTimer { off, endOfBook, minutes15, minutes30, minutes60 };

    struct Values {
        bool continuousPlay = false;
        SleepTimer sleepTimerDefault = SleepTimer::off;
        double speed = 1.0;          // 0.75, 0.9, 1.0, 1.1, 1.25 or 1.5
        int sentenceRepeat = 1;      // 1, 2, 3 or 5
        bool shadowingPause = false; // a pause as long as the sentence between repeats
        qint64 cacheLimitBytes = qint64(2) * 1024 * 1024 * 1024;
        double textScale = 0.0;      // 0 = automatic; else 1.0, 1.3, 1.6, 2.0 or 2.4
        bool operator==(const Values &) const = default;
    };

    static const QList<double> &speedChoices();
    static const QList<int> &repeatChoices();
    static const QList<double> &textScaleChoices();

    // folder empty: the application-data folder.
    explicit AppSettings(QString folder = {}, QObject *parent = nullptr);

    const Values &values() const { return _values; }
    // Stores the values (clamped to the offered choices) and notifies when anything changed.
    // Returns false when the file could not be written; the values still apply for this run.
    bool setValues(const Values &values);
    QString filePath() const { return _path; }

    static QString sleepTimerKey(SleepTimer timer);
    static SleepTimer sleepTimerFromKey(const QString &key, SleepTimer fallback);

signals:
    void changed();

private:
    static Values _normalised(Values values);
    void _load();

    QString _path;
    Values _values;
};
