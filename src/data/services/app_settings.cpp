/*
 * Keeps the application's settings in memory and in a settings.json file. The constructor loads
 * the file once, and setValues replaces the values, writes them and announces a difference through
 * changed(). Both paths pass through _normalised, so the values held are ones the choice lists and
 * limits allow, whatever the file or the caller supplied.
 */
#include "app_settings.h"

#include "utils/diagnostics.h"
#include "utils/json_io.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

namespace {

const QString kPrefix = QStringLiteral("Settings: ");

// Picks the choice with the smallest distance; choices must not be empty. The strict comparison
// leaves a tie with the earlier entry: a repeat count of 4 lies between 3 and 5 and becomes 3.
template <typename T>
T nearestChoice(const QList<T> &choices, T value, T fallback)
{
    if (!std::isfinite(double(value)))
        return fallback;
    T best = choices.front();
    for (T c : choices) {
        if (std::abs(double(c) - double(value)) < std::abs(double(best) - double(value)))
            best = c;
    }
    return best;
}

} // namespace

const QList<double> &AppSettings::speedChoices()
{
    static const QList<double> v{0.75, 0.9, 1.0, 1.1, 1.25, 1.5};
    return v;
}

const QList<int> &AppSettings::repeatChoices()
{
    static const QList<int> v{1, 2, 3, 5};
    return v;
}

const QList<double> &AppSettings::textScaleChoices()
{
    static const QList<double> v{1.0, 1.3, 1.6, 2.0, 2.4};
    return v;
}

AppSettings::AppSettings(QString folder, QObject *parent) : QObject(parent)
{
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    _path = QDir(folder).filePath(QStringLiteral("settings.json"));
    _load();
}

// These strings are what the settings file stores, so changing one makes files already written
// fall back to the default timer.
QString AppSettings::sleepTimerKey(SleepTimer timer)
{
    switch (timer) {
    case SleepTimer::off: return QStringLiteral("off");
    case SleepTimer::endOfBook: return QStringLiteral("endOfBook");
    case SleepTimer::minutes15: return QStringLiteral("15");
    case SleepTimer::minutes30: return QStringLiteral("30");
    case SleepTimer::minutes60: return QStringLiteral("60");
    }
    return QStringLiteral("off");
}

AppSettings::SleepTimer AppSettings::sleepTimerFromKey(const QString &key, SleepTimer fallback)
{
    // Searches by way of sleepTimerKey, so the two directions can't disagree; a new timer has to
    // join this list to be readable.
    for (SleepTimer t : {SleepTimer::off, SleepTimer::endOfBook, SleepTimer::minutes15,
                         SleepTimer::minutes30, SleepTimer::minutes60}) {
        if (sleepTimerKey(t) == key)
            return t;
    }
    return fallback;
}

AppSettings::Values AppSettings::_normalised(Values v)
{
    const Values defaults;
    v.speed = nearestChoice(speedChoices(), v.speed, defaults.speed);
    v.sentenceRepeat = nearestChoice(repeatChoices(), v.sentenceRepeat, defaults.sentenceRepeat);
    // Written as a negated comparison so that NaN also ends up as 0. Zero is kept as a value of
    // its own outside the choice list; a positive scale snaps to a choice, so 1.5 becomes 1.6.
    if (!(v.textScale > 0.0) || !std::isfinite(v.textScale))
        v.textScale = 0.0;
    else
        v.textScale = nearestChoice(textScaleChoices(), v.textScale, 1.0);
    // At least 100 MB: a smaller cache could not hold one scanned book and its audio.
    v.cacheLimitBytes = std::max<qint64>(v.cacheLimitBytes, qint64(100) * 1024 * 1024);
    return v;
}

void AppSettings::_load()
{
    // Without a file the default values stay, and nothing is logged.
    if (!QFileInfo::exists(_path))
        return;
    try {
        const Json json = JsonIo::readFile(_path);
        if (!json.is_object())
            throw std::runtime_error("not a JSON object");
        // Starts from the defaults, and each lookup below falls back to them, so a missing or
        // wrongly typed entry costs only that one setting.
        Values v;
        auto boolean = [&](const char *key, bool fallback) {
            auto it = json.find(key);
            return it != json.end() && it->is_boolean() ? it->get<bool>() : fallback;
        };
        auto number = [&](const char *key, double fallback) {
            auto it = json.find(key);
            return it != json.end() && it->is_number() ? it->get<double>() : fallback;
        };
        v.continuousPlay = boolean("continuousPlay", v.continuousPlay);
        if (auto it = json.find("sleepTimerDefault"); it != json.end() && it->is_string())
            v.sleepTimerDefault = sleepTimerFromKey(QString::fromStdString(it->get<std::string>()),
                                                    v.sleepTimerDefault);
        v.speed = number("speed", v.speed);
        // The fraction is cut off before the nearest choice is sought: 2.9 becomes 2, not 3.
        v.sentenceRepeat = int(number("sentenceRepeat", v.sentenceRepeat));
        v.shadowingPause = boolean("shadowingPause", v.shadowingPause);
        const double limit = number("cacheLimitBytes", double(v.cacheLimitBytes));
        // The upper bound keeps the conversion within qint64, whose maximum is about 9.22e18. Zero
        // or a negative limit keeps the default, while a small positive one is raised to the
        // minimum by _normalised.
        if (std::isfinite(limit) && limit > 0 && limit < 9.0e18)
            v.cacheLimitBytes = qint64(limit);
        v.textScale = number("textScale", v.textScale);
        _values = _normalised(v);
    } catch (const std::exception &e) {
        _values = Values();
        Diagnostics::log(kPrefix, QStringLiteral("❌ %1 cannot be read (%2); using the defaults")
                                      .arg(_path, QString::fromUtf8(e.what())));
    }
}

bool AppSettings::setValues(const Values &values)
{
    // Normalised first, so that the comparison is between like values and a request that snaps to
    // the current choice counts as no change.
    const Values next = _normalised(values);
    // Unchanged values are still written when the file doesn't exist yet.
    if (next == _values && QFileInfo::exists(_path))
        return true;
    // Has to be worked out before _values is overwritten on the next line.
    const bool differs = !(next == _values);
    _values = next;
    bool written = true;
    try {
        QDir().mkpath(QFileInfo(_path).absolutePath());
        Json json = Json::object();
        json["continuousPlay"] = next.continuousPlay;
        json["sleepTimerDefault"] = sleepTimerKey(next.sleepTimerDefault).toStdString();
        json["speed"] = next.speed;
        json["sentenceRepeat"] = next.sentenceRepeat;
        json["shadowingPause"] = next.shadowingPause;
        json["cacheLimitBytes"] = next.cacheLimitBytes;
        json["textScale"] = next.textScale;
        JsonIo::writeFile(_path, json);
    } catch (const std::exception &e) {
        // The new values stay in force in memory even though saving failed; the caller learns of
        // it from the return value.
        written = false;
        Diagnostics::log(kPrefix, QStringLiteral("❌ %1 cannot be written (%2)")
                                      .arg(_path, QString::fromUtf8(e.what())));
    }
    // Emitted after the write attempt whether or not it succeeded, but not when only the missing
    // file had to be created.
    if (differs)
        emit changed();
    return written;
}
