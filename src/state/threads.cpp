// Detached threads with an explicit stack size (std::thread cannot set one).
#include "state/threads.h"

#include <pthread.h>

#include <memory>

namespace {

// Sanitizers make frames much larger; give their builds room so a report is never a stack overflow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackFactor = 8;
#else
constexpr std::size_t kStackFactor = 1;
#endif

void* Run(void* argument) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

}  // namespace

bool StartDetachedThread(std::function<void()> body, std::size_t stackBytes) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, stackBytes * kStackFactor);
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread;
    int result = pthread_create(&thread, &attributes, Run, owned.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        return false;
    }
    owned.release();  // the thread owns it now
    return true;
}
