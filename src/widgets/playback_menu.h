#pragma once

#include <QString>

class QMenu;
class PlaybackSession;

// The listening entries of a playing screen's menu: the sleep timer and the speed, and for the
// sentence player the sentence repeat and the shadowing pause. Each is a submenu of choices
// with the current one checked.
class PlaybackMenu {
public:
    static void addEntries(QMenu *menu, PlaybackSession *session, bool withSentenceRepeat);
    static QString speedLabel(double speed);
};
