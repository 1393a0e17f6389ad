/*
 * Remembers per source, for the life of the process, until when its server is left alone and how
 * often an opening had to do without it. The quiet time and the marks share one entry but change
 * independently. The table has no lock.
 */
#include "data/services/source_reachability.h"

#include <QDeadlineTimer>
#include <QHash>

namespace {

struct State {
    QDeadlineTimer quietUntil;
    SourceReachability::Marks marks;
};

QHash<qint64, State> &states()
{
    static QHash<qint64, State> all;
    return all;
}

} // namespace

void SourceReachability::noteUnreachable(qint64 sourceId)
{
    // Counted from the first failure: the lookups that fail at once do not prolong it.
    if (!recentlyUnreachable(sourceId))
        states()[sourceId].quietUntil = QDeadlineTimer(quietMs);
}

void SourceReachability::noteAnswer(qint64 sourceId)
{
    const auto it = states().find(sourceId);
    // A default timer has already expired, which ends the quiet time while the marks stay.
    if (it != states().end())
        it->quietUntil = QDeadlineTimer();
}

bool SourceReachability::recentlyUnreachable(qint64 sourceId)
{
    const auto it = states().constFind(sourceId);
    return it != states().constEnd() && !it->quietUntil.hasExpired();
}

void SourceReachability::noteOfflineCopy(qint64 sourceId)
{
    ++states()[sourceId].marks.offlineCopies;
}

void SourceReachability::noteUnreached(qint64 sourceId)
{
    ++states()[sourceId].marks.unreached;
}

SourceReachability::Marks SourceReachability::marks(qint64 sourceId)
{
    // value() gives zero marks for an unknown source without adding an entry.
    return states().value(sourceId).marks;
}

void SourceReachability::reset()
{
    states().clear();
}
