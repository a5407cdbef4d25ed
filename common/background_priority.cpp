#include "common/background_priority.h"

#if defined(__linux__)
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// Niceness added: the window thread then gets about three times the share of a busy
// background thread, and background threads still share the rest evenly.
constexpr int BackgroundNiceness = 5;

} // namespace

void lowerThisThreadsPriority()
{
#if defined(__linux__)
    // On Linux a thread is a task of its own, with a niceness of its own.
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, self);
    if (errno == 0)
        setpriority(PRIO_PROCESS, self, current + BackgroundNiceness);
#endif
}
