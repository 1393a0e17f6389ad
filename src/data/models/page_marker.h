#pragma once

#include <chrono>

// One page's start in the sync editor: the page (0-based index) begins at startTime in the
// audio. Markers carry whole milliseconds, but the field keeps microseconds so that timeline
// arithmetic never has to round twice.
struct PageMarker {
    int pageIndex = 0;
    std::chrono::microseconds startTime{0};

    bool operator==(const PageMarker &other) const = default;
};
