#pragma once

#include <QtGlobal>

// What the transfers of each source learnt about its server a moment ago. A server that did
// not answer one request is not asked again for a short while: the other lookups of the same
// opening fail at once (a cache copy is then used as it is) instead of each waiting out its
// own time-out. Screens compare two marks to tell whether an opening used an offline copy or
// missed a file it could not reach. Main thread only.
class SourceReachability {
public:
    // How long a server that did not answer is left alone.
    static constexpr int quietMs = 15000;

    struct Marks {
        int offlineCopies = 0;
        int unreached = 0;
        bool operator==(const Marks &) const = default;
    };

    static void noteUnreachable(qint64 sourceId);
    // The server answered: it is asked normally again.
    static void noteAnswer(qint64 sourceId);
    static bool recentlyUnreachable(qint64 sourceId);

    // A cache copy was used without asking its server.
    static void noteOfflineCopy(qint64 sourceId);
    // A file could not be looked up because its server could not be reached.
    static void noteUnreached(qint64 sourceId);
    static Marks marks(qint64 sourceId);

    // Forgets everything (a test that restarts its servers).
    static void reset();
};
