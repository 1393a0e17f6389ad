#pragma once

#include "pages/placeholder_page.h"

class AudioSentencePage : public PlaceholderPage {
    Q_OBJECT
public:
    using PlaceholderPage::PlaceholderPage;
};
