#pragma once

#include <QList>

#include <optional>

// One screen of the wide (landscape) view: a page alone, or two facing pages.
struct Spread {
    int left = 0;                 // page number shown alone or on the left
    std::optional<int> right;     // page number on the right, absent for a page alone

    bool operator==(const Spread &other) const = default;
};

namespace PageSpreads {

// The cover alone, then facing pairs of portrait pages; a landscape page stands alone and the
// pairing goes on with whatever follows it. pageIsPortrait[0] stands for no page; entries 1..N
// are the pages. An empty list (or just entry 0) gives no spreads.
QList<Spread> buildLandscapeSpreads(const QList<bool> &pageIsPortrait);

// Index of the first spread whose left or right is page, or -1.
int spreadIndexForPage(const QList<Spread> &spreads, int page);

} // namespace PageSpreads
