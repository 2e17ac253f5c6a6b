// A request head as a proxy forwards it to the connect-back port, arriving in pieces: the reader
// keeps exactly the bytes that came, in order, never fills the byte its terminating zero needs,
// stops at the first piece after which the blank line (before any zero byte) or enough bytes are
// held, and what it files comes out of the store unchanged.
//
// Input: one byte, the size of the pieces the stream arrives in (0: as much as fits at once), then
// the stream; the sender closes once it has sent it all.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "checking/capture_store.h"
#include "checking/connect_back.h"
#include "fuzz_check.h"
#include "fuzz_targets.h"

void FuzzOneConnectBack(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::size_t pieceBytes = data[0] == 0 ? static_cast<std::size_t>(kCaptureBufferBytes) : data[0];
    HeapCopy stream(data + 1, size - 1);

    CaptureBuffer buffer;
    std::size_t sent = 0;
    bool stopped = false;
    while (!stopped && sent < stream.size()) {
        FUZZ_CHECK(buffer.Room() >= 1);
        const std::size_t count =
            std::min({pieceBytes, static_cast<std::size_t>(buffer.Room()), stream.size() - sent});
        std::memcpy(buffer.Space(), stream.data() + sent, count);
        sent += count;
        stopped = buffer.Received(static_cast<int>(count));

        const std::string_view held(buffer.Data(), static_cast<std::size_t>(buffer.Held()));
        FUZZ_CHECK(held.size() == sent);
        FUZZ_CHECK(held.size() <= static_cast<std::size_t>(kCaptureBufferBytes - 1));
        FUZZ_CHECK(buffer.Data()[buffer.Held()] == '\0');
        const std::string_view searched = held.substr(0, held.find('\0'));
        FUZZ_CHECK(stopped == (searched.find("\r\n\r\n") != std::string_view::npos ||
                               buffer.Held() >= kCaptureEnoughBytes));
    }
    FUZZ_CHECK(std::memcmp(buffer.Data(), stream.data(), static_cast<std::size_t>(buffer.Held())) == 0);

    // Filed under the peer's address, the capture comes back out as it was read.
    constexpr uint32_t kPeer = 0x0300007f;
    std::string taken;
    CaptureStoreLock lock;
    CaptureStore::Clear();
    CaptureStore::Put(kPeer, buffer.Data(), buffer.Held());
    const bool found = CaptureStore::Take(kPeer, taken);
    FUZZ_CHECK(found == (buffer.Held() > 0));
    FUZZ_CHECK(taken == std::string_view(buffer.Data(), static_cast<std::size_t>(buffer.Held())));
    CaptureStore::Clear();
}
