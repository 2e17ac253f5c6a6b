// Preloaded into a program by a test: says on standard error when the program's static
// destructors run, which they never do in a program that ends with std::_Exit.
#include <unistd.h>

namespace {

struct Marker {
    ~Marker() {
        static const char text[] = "[static destructors ran]\n";
        ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
        (void)written;
    }
} marker;

}  // namespace
