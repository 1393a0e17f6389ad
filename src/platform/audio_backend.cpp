#include "platform/audio_backend.h"

#include <clocale>

static bool initialized = false;

void AudioBackend::initialize()
{
    // libmpv refuses to create a player unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    initialized = true;
}

bool AudioBackend::isInitialized()
{
    return initialized;
}
