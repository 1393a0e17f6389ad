#pragma once

#include <QString>
#include <QStringList>

// The symbols the screens show as text. Roboto and the CJK face have none of them, so the
// theme's font list ends with a symbol face (Symbola) that has every one; the tests check each
// symbol listed here against the faces the application loads.
class AppSymbols {
public:
    static inline const QString errorMark = QStringLiteral("❗");   // an error tile's title
    static inline const QString backArrow = QStringLiteral("←");    // the reader's back button
    static inline const QString moreMenu = QStringLiteral("⋮");     // the reader's menu button
    static inline const QString closeMark = QStringLiteral("✕");    // the analysis screen's close
    static inline const QString upArrow = QStringLiteral("↑");
    static inline const QString playMark = QStringLiteral("▶");
    static inline const QString pauseMark = QStringLiteral("⏸");
    static inline const QString starMark = QStringLiteral("☆");
    static inline const QString cloudMark = QStringLiteral("☁");
    static inline const QString settingsMark = QStringLiteral("⚙");

    static QStringList all()
    {
        return {errorMark, backArrow, moreMenu, closeMark, upArrow,
                playMark, pauseMark, starMark, cloudMark, settingsMark};
    }
};
