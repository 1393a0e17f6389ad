/*
 * Groups page numbers into landscape screens in one forward pass, and finds a page's screen by
 * scanning such a list from the front.
 */
#include "pages/reader/page_spreads.h"

namespace PageSpreads {

QList<Spread> buildLandscapeSpreads(const QList<bool> &pageIsPortrait)
{
    QList<Spread> spreads;
    const int pageCount = static_cast<int>(pageIsPortrait.size()) - 1;
    if (pageCount < 1)
        return spreads;
    // The cover faces nothing: pairs start on page 2, so facing pages stay facing as printed.
    spreads.append(Spread{1, std::nullopt});
    int i = 2;
    while (i <= pageCount) {
        // With pages 2 and 3 portrait, 4 landscape and 5 the last, the screens are 1, 2+3, 4 and
        // 5. The bound is tested first, or at(i + 1) would read past the list.
        if (pageIsPortrait.at(i) && i + 1 <= pageCount && pageIsPortrait.at(i + 1)) {
            spreads.append(Spread{i, i + 1});
            i += 2;
        } else {
            spreads.append(Spread{i, std::nullopt});
            i += 1;
        }
    }
    return spreads;
}

int spreadIndexForPage(const QList<Spread> &spreads, int page)
{
    for (qsizetype i = 0; i < spreads.size(); ++i) {
        const Spread &s = spreads.at(i);
        if (s.left == page || (s.right && *s.right == page))
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace PageSpreads
