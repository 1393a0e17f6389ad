/*
 * Maps audio time in milliseconds to positions on the scrolling content and back, and applies the
 * spacing rules when markers move. The functions share no state: a caller first gets a width from
 * contentWidth and then passes that same width and duration to the others, or their positions
 * won't agree. drawnX is the common ground for grabbing and grouping markers, so both work with
 * where a marker appears rather than with its raw time. Only placeAndPushLater changes the list it
 * is given.
 */
#include "pages/reader/sync_timeline_layout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

namespace {

qint64 roundHalfAway(double value)
{
    return static_cast<qint64>(std::llround(value));
}

} // namespace

qint64 SyncTimelineLayout::markerMs(const PageMarker &marker)
{
    // The cast cuts off any part of a millisecond, so 1999 µs counts as 1 ms.
    return std::chrono::duration_cast<std::chrono::milliseconds>(marker.startTime).count();
}

double SyncTimelineLayout::zoomedBy(double zoom, int steps)
{
    // Two steps from zoom 1 give 4; seven steps out would give 1/128 and stop at 1/64.
    return std::clamp(zoom * std::pow(2.0, steps), kMinZoom, kMaxZoom);
}

double SyncTimelineLayout::contentWidth(double viewportWidth, qint64 durationMs, double zoom)
{
    const double seconds = durationMs >= 1 ? double(durationMs) / 1000.0 : kUnknownSeconds;
    // Ten seconds at zoom 1 need 400 units and are widened to 600, so the real scale can exceed 40
    // units per second. Other functions therefore derive it from the width.
    return std::max(viewportWidth, std::max(seconds * kUnitsPerSecond * zoom, kMinContentWidth));
}

int SyncTimelineLayout::rulerHeight(double bandHeight)
{
    return std::max(int(std::floor(0.33 * bandHeight)), 24);
}

int SyncTimelineLayout::waveAreaHeight(double bandHeight)
{
    return std::max(int(std::floor(bandHeight - 1 - rulerHeight(bandHeight))), 40);
}

double SyncTimelineLayout::timeToX(qint64 timeMs, qint64 durationMs, double contentWidth)
{
    return double(timeMs) / double(scaleDuration(durationMs)) * contentWidth;
}

qint64 SyncTimelineLayout::xToTime(double x, qint64 durationMs, double contentWidth)
{
    // Written as a negated comparison so that a NaN width is turned away too.
    if (!(contentWidth > 0))
        return 0;
    const double share = std::clamp(x / contentWidth, 0.0, 1.0);
    // For 10 000 ms on 600 units, x = 150 is a quarter of the way and gives 2500 ms.
    return roundHalfAway(double(scaleDuration(durationMs)) * share);
}

double SyncTimelineLayout::drawnX(qint64 timeMs, qint64 durationMs, double contentWidth)
{
    const double share = std::clamp(double(timeMs) / double(scaleDuration(durationMs)), 0.0, 1.0);
    return share * contentWidth;
}

int SyncTimelineLayout::tickCount(qint64 durationMs)
{
    if (durationMs < 1)
        return int(kUnknownSeconds);
    // Rounds up, so a started second gets its place: 60 000 ms make 60 ticks, 60 001 ms make 61
    // and switch the labels to minutes.
    return int((durationMs + 999) / 1000);
}

double SyncTimelineLayout::tickX(int second, int tickCount, double contentWidth)
{
    return std::floor(double(second) / double(tickCount) * contentWidth);
}

QString SyncTimelineLayout::tickLabel(int second, int tickCount)
{
    if (tickCount <= 60)
        return QString::number(second);
    return QString::number(second / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(second % 60, 2, 10, QLatin1Char('0'));
}

int SyncTimelineLayout::tickStep(int tickCount, double contentWidth)
{
    static constexpr int steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    const double perSecond = tickCount > 0 ? contentWidth / tickCount : 0;
    // An hour on 2250 units has 0.625 units per second: a step of 5 gives 3.125, too close, and 10
    // gives 6.25, so 10 is returned.
    for (int step : steps)
        if (perSecond * step >= 6)
            return step;
    return steps[std::size(steps) - 1];
}

double SyncTimelineLayout::keptOnContent(double x, double textWidth, double contentWidth)
{
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires; text wider than the content starts at 0.
    return std::clamp(x - textWidth / 2, 0.0, std::max(contentWidth - textWidth, 0.0));
}

// Walks outwards from `at` and stops at the first marker too far away on each side, so it relies
// on the list being in time order. `at` must be a valid position. Distances are measured from the
// marker at `at`, not from neighbour to neighbour, so a long chain of close markers doesn't join
// up.
std::pair<qsizetype, qsizetype> SyncTimelineLayout::markersSharingPlace(const QList<PageMarker> &markers, qsizetype at,
                                                                        qint64 durationMs, double contentWidth)
{
    const double x = drawnX(markerMs(markers.at(at)), durationMs, contentWidth);
    qsizetype first = at;
    qsizetype last = at;
    while (first > 0 && std::abs(drawnX(markerMs(markers.at(first - 1)), durationMs, contentWidth) - x) < 0.45)
        --first;
    while (last + 1 < markers.size() && std::abs(drawnX(markerMs(markers.at(last + 1)), durationMs, contentWidth) - x) < 0.45)
        ++last;
    return {first, last};
}

std::optional<qsizetype> SyncTimelineLayout::hitMarker(const QList<PageMarker> &markers, double x, qint64 durationMs,
                                                       double contentWidth)
{
    if (markers.isEmpty() || !(contentWidth > 0))
        return std::nullopt;
    std::optional<qsizetype> found;
    double best = kGrabDistance;
    for (qsizetype i = 0; i < markers.size(); ++i) {
        const double distance = std::abs(drawnX(markerMs(markers.at(i)), durationMs, contentWidth) - x);
        // The strict comparison does two jobs: it leaves out a marker exactly at the grab
        // distance, and it keeps the earlier one on a tie.
        if (distance < best) {
            best = distance;
            found = i;
        }
    }
    return found;
}

qint64 SyncTimelineLayout::limitedMarkerTime(const QList<PageMarker> &markers, qsizetype at, qint64 timeMs,
                                             qint64 durationMs)
{
    qint64 t = std::clamp<qint64>(timeMs, 0, scaleDuration(durationMs));
    if (at > 0)
        t = std::max(t, markerMs(markers.at(at - 1)) + kMinGapMs);
    // Applied last, so it overrides the lower limit: between neighbours at 1000 and 1015, a
    // request for 1012 passes the first check and ends at 1005.
    if (at + 1 < markers.size())
        t = std::min(t, markerMs(markers.at(at + 1)) - kMinGapMs);
    return t;
}

void SyncTimelineLayout::placeAndPushLater(QList<PageMarker> &markers, qsizetype at, qint64 timeMs,
                                           qint64 durationMs)
{
    if (at < 0 || at >= markers.size())
        return;
    qint64 t = std::clamp<qint64>(timeMs, 0, scaleDuration(durationMs));
    if (at > 0)
        t = std::max(t, markerMs(markers.at(at - 1)) + kMinGapMs);
    markers[at].startTime = std::chrono::milliseconds(t);
    // With 1000 just placed before 1005, 1012 and 5000, the next two become 1010 and 1020. 5000
    // already has its gap, so the loop ends there and what follows keeps its times.
    for (qsizetype j = at + 1; j < markers.size(); ++j) {
        const qint64 least = markerMs(markers.at(j - 1)) + kMinGapMs;
        if (markerMs(markers.at(j)) >= least)
            break;
        markers[j].startTime = std::chrono::milliseconds(least);
    }
}

std::optional<double> SyncTimelineLayout::timelineCentreTarget(const QList<PageMarker> &markers, int pageIndex,
                                                               qint64 durationMs, double viewportWidth,
                                                               double contentWidth)
{
    if (!(viewportWidth > 0) || !(contentWidth > 0) || markers.isEmpty())
        return std::nullopt;
    // A page without a marker falls back to list position 0, which exists because the empty list
    // was turned away above.
    const qsizetype at = firstMarkerOf(markers, pageIndex).value_or(0);
    const double target = double(markerMs(markers.at(at))) / double(scaleDuration(durationMs)) * contentWidth
                          - viewportWidth / 2;
    return std::clamp(target, 0.0, std::max(contentWidth - viewportWidth, 0.0));
}

std::optional<double> SyncTimelineLayout::stripCentreTarget(int pageIndex, int pageCount, double stripWidth,
                                                            double tileWidth)
{
    if (!(stripWidth > 0) || !(tileWidth > 0))
        return std::nullopt;
    const double total = pageCount * tileWidth;
    if (!(total > stripWidth))
        return std::nullopt;
    // With 10 tiles of 100 on a strip of 400, page 5 has its middle at 550 and scrolls to 350; the
    // furthest scroll is 600.
    const double target = pageIndex * tileWidth + tileWidth / 2 - stripWidth / 2;
    return std::clamp(target, 0.0, std::max(total - stripWidth, 0.0));
}

std::optional<qsizetype> SyncTimelineLayout::firstMarkerOf(const QList<PageMarker> &markers, int pageIndex)
{
    for (qsizetype i = 0; i < markers.size(); ++i)
        if (markers.at(i).pageIndex == pageIndex)
            return i;
    return std::nullopt;
}
