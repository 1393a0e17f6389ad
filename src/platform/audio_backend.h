#pragma once

// The desktop audio back end, prepared once before any player is created.
class AudioBackend {
public:
    static void initialize();
    static bool isInitialized();
};
