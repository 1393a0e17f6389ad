#pragma once

#include <QString>

// The names of the application's routes (the table that builds their screens is app_routes).
class AppRoutes {
public:
    static inline const QString home = QStringLiteral("/");
    static inline const QString reader = QStringLiteral("/reader");
    static inline const QString audioSentence = QStringLiteral("/audio_sentence");
    static inline const QString videoSentence = QStringLiteral("/video_sentence");
    static inline const QString syncManager = QStringLiteral("/sync_manager");
    static inline const QString settings = QStringLiteral("/settings");
};
