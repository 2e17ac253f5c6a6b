// A SOCKS proxy's replies, arriving in pieces: the handshake takes at most one reply of each of its
// stages and leaves every byte after its end to the caller, it reads the same whether the replies
// come whole or in pieces, a failure always has a reason, and nothing goes out once it has ended.
//
// Input: one byte choosing the kind (its low two bits: socks4, socks4a, socks5, socks5h) and
// whether credentials are offered (bit 2), one byte, the size of the pieces (0: all at once), then
// the proxy's bytes.
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "net/socks_client.h"

namespace {

struct Run {
    net::SocksState state;
    net::SocksFailure failure;
    std::string reason;
    std::size_t used;
    std::size_t sent;
};

// The longest handshake a proxy can answer: a method choice, an RFC 1929 status and a CONNECT
// reply naming 255 bytes.
constexpr std::size_t kMostReplyBytes = 2 + 2 + 4 + 1 + 255 + 2;

Run Drive(ProxyKind kind, bool credentials, const HeapCopy& stream, std::size_t piece) {
    const std::string host =
        kind == ProxyKind::Socks4 || kind == ProxyKind::Socks5 ? "127.0.0.7" : "name.test";
    net::SocksClient client(kind, credentials ? "user" : "", credentials ? "pass" : "", host, 8080);
    Run run{};
    std::size_t at = 0;
    while (at < stream.size()) {
        run.sent += client.TakeOutput().size();
        const std::size_t count = std::min(piece, stream.size() - at);
        HeapCopy part(stream.data() + at, count);
        std::size_t used = 0;
        // What the client must send before it reads on is taken between the feeds.
        for (;;) {
            const std::size_t step = client.Feed(part.view().substr(used));
            FUZZ_CHECK(used + step <= count);
            used += step;
            if (client.State() != net::SocksState::Talking || used == count) {
                break;
            }
            const std::string out = client.TakeOutput();
            FUZZ_CHECK(!out.empty());
            run.sent += out.size();
        }
        run.used += used;
        if (client.State() != net::SocksState::Talking) {
            break;
        }
        at += count;
    }
    run.state = client.State();
    run.failure = client.Failure();
    run.reason = client.Reason();
    if (run.state != net::SocksState::Talking) {
        FUZZ_CHECK(client.TakeOutput().empty());
        FUZZ_CHECK(client.Feed("\x05\x00") == 0);
    }
    return run;
}

}  // namespace

void FuzzOneSocksReply(const uint8_t* data, std::size_t size) {
    if (size < 2) {
        return;
    }
    const ProxyKind kinds[] = {ProxyKind::Socks4, ProxyKind::Socks4a, ProxyKind::Socks5, ProxyKind::Socks5h};
    const ProxyKind kind = kinds[data[0] & 3];
    const bool credentials = (data[0] & 4) != 0;
    const std::size_t piece = data[1] == 0 ? size : data[1];
    HeapCopy stream(data + 2, size - 2);

    const Run whole = Drive(kind, credentials, stream, std::max<std::size_t>(stream.size(), 1));
    const Run pieces = Drive(kind, credentials, stream, piece);
    FUZZ_CHECK(whole.state == pieces.state);
    FUZZ_CHECK(whole.failure == pieces.failure);
    FUZZ_CHECK(whole.reason == pieces.reason);
    FUZZ_CHECK(whole.used == pieces.used);
    FUZZ_CHECK(whole.sent == pieces.sent);
    FUZZ_CHECK(pieces.used <= kMostReplyBytes);
    switch (pieces.state) {
        case net::SocksState::Talking:
            FUZZ_CHECK(pieces.used == stream.size());
            break;
        case net::SocksState::Done:
            FUZZ_CHECK(pieces.failure == net::SocksFailure::None && pieces.reason.empty());
            break;
        case net::SocksState::Failed:
            FUZZ_CHECK(pieces.failure != net::SocksFailure::None && !pieces.reason.empty());
            FUZZ_CHECK(pieces.failure != net::SocksFailure::Unusable);
            FUZZ_CHECK(credentials || pieces.failure != net::SocksFailure::CredentialsRefused);
            break;
    }
}
