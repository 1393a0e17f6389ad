#pragma once

#include "data/models/page_marker.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The sync editor's timeline as numbers: its scale (40 units per second, never narrower than
// the band), the heights of its parts, the ruler's ticks, the marker grab rule, the gap rules
// of a moved marker and where the two centring moves go. The widgets and the screen use these;
// nothing here paints or keeps state.
class SyncTimelineLayout {
public:
    static constexpr double kUnitsPerSecond = 40;
    static constexpr double kMinContentWidth = 600;
    // A marker is grabbed by a pointer strictly closer than this.
    static constexpr double kGrabDistance = 16;
    // Least distance of a moved marker to its list neighbours.
    static constexpr qint64 kMinGapMs = 10;
    // A page without a known duration is laid out as a minute.
    static constexpr double kUnknownSeconds = 60;

    // D1: the duration in whole ms, at least 1.
    static qint64 scaleDuration(qint64 durationMs) { return durationMs > 1 ? durationMs : 1; }

    // The zoom: each step doubles or halves the units per second, from a 64th (an hour fits a
    // band) to 16 times (10 ms apart are 6 units apart).
    static constexpr double kMinZoom = 1.0 / 64;
    static constexpr double kMaxZoom = 16;
    static double zoomedBy(double zoom, int steps);

    // Content width for a band `viewportWidth` wide: 40 units per second times the zoom (a
    // minute when the duration is unknown), at least 600, at least the band.
    static double contentWidth(double viewportWidth, qint64 durationMs, double zoom = 1);
    // The ruler's height (a third of the band, at least 24) and the waveform area's (the rest
    // less the 1-unit separator, at least 40).
    static int rulerHeight(double bandHeight);
    static int waveAreaHeight(double bandHeight);

    // Time (ms) to a content position, and back (rounded, clamped into the audio).
    static double timeToX(qint64 timeMs, qint64 durationMs, double contentWidth);
    static qint64 xToTime(double x, qint64 durationMs, double contentWidth);
    // A marker's position on the content, limited to it (where it is drawn).
    static double drawnX(qint64 timeMs, qint64 durationMs, double contentWidth);

    // Whole seconds the ruler spreads over the content (60 when the duration is unknown).
    static int tickCount(qint64 durationMs);
    static double tickX(int second, int tickCount, double contentWidth);
    // "45" up to a minute, "1:05" beyond.
    static QString tickLabel(int second, int tickCount);
    // Seconds between two ticks: 1, or more when the zoom puts seconds closer than 6 units
    // (every fifth tick carries a label).
    static int tickStep(int tickCount, double contentWidth);
    // Where a text `textWidth` wide centred on x is drawn so that it stays on the content.
    static double keptOnContent(double x, double textWidth, double contentWidth);

    // The list position of the marker a pointer at content position x grabs: the nearest (as
    // drawn) strictly closer than 16 units, the first in list order on ties. None without
    // markers or width.
    static std::optional<qsizetype> hitMarker(const QList<PageMarker> &markers, double x, qint64 durationMs,
                                              double contentWidth);
    // The list positions [first, last] of the markers drawn within 0.45 units of the one at
    // `at` (markers a few ms apart share a pixel: the pointer's first move picks among them).
    static std::pair<qsizetype, qsizetype> markersSharingPlace(const QList<PageMarker> &markers, qsizetype at,
                                                                qint64 durationMs, double contentWidth);

    // The time the marker at list position `at` gets when it is moved to timeMs: whole ms,
    // clamped into 0..D1, then at least 10 ms after the previous marker and at most 10 ms before
    // the next (the upper limit wins when they conflict).
    static qint64 limitedMarkerTime(const QList<PageMarker> &markers, qsizetype at, qint64 timeMs,
                                    qint64 durationMs);

    // Tap-along: the marker at list position `at` starts at timeMs (whole ms, clamped into
    // 0..D1, at least 10 ms after the previous marker), and every later marker that would now
    // lie before it, or less than 10 ms after its predecessor, moves to just after it (10 ms
    // apart, order kept). Later markers already beyond stay where they are, so one listen can
    // place a whole book whatever the default spacing was.
    static void placeAndPushLater(QList<PageMarker> &markers, qsizetype at, qint64 timeMs, qint64 durationMs);

    // Where the timeline scrolls to show a page's marker in the middle (the page's first
    // marker, else the list's first); none before the first layout or without markers.
    static std::optional<double> timelineCentreTarget(const QList<PageMarker> &markers, int pageIndex,
                                                      qint64 durationMs, double viewportWidth,
                                                      double contentWidth);
    // Where the page strip scrolls to show a page's tile in the middle; none before the first
    // layout or when all tiles fit.
    static std::optional<double> stripCentreTarget(int pageIndex, int pageCount, double stripWidth,
                                                   double tileWidth);

    // The list position of a page's first marker.
    static std::optional<qsizetype> firstMarkerOf(const QList<PageMarker> &markers, int pageIndex);
    static qint64 markerMs(const PageMarker &marker);
};
