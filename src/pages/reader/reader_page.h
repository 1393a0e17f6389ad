#pragma once

#include "pages/placeholder_page.h"

class ReaderPage : public PlaceholderPage {
    Q_OBJECT
public:
    using PlaceholderPage::PlaceholderPage;
};
