#pragma once

#include "pages/placeholder_page.h"

class SyncManagerPage : public PlaceholderPage {
    Q_OBJECT
public:
    using PlaceholderPage::PlaceholderPage;
};
