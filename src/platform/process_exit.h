#pragma once

#include <chrono>
#include <functional>

// Ends the process once its event loop has returned, promptly and every time. The screens are
// torn down first (each stops its audio and closes its document); then the process ends at
// once, without waiting for worker threads that may sit in a blocking call: an SMB read, a
// network stream of the audio player, a page render or a pool job. Should the tear-down itself
// block, a watchdog ends the process when the grace period is over. Nothing needs saving at
// that point: sources are stored as they change, downloads are renamed into the cache only
// when complete.
class ProcessExit {
public:
    static constexpr std::chrono::milliseconds defaultGrace{600};

    [[noreturn]] static void finish(int code, const std::function<void()> &teardown,
                                    std::chrono::milliseconds grace = defaultGrace);
};
