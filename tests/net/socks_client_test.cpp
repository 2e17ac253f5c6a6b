// The SOCKS handshake over bytes: what goes out for each kind and target, and how every kind of
// reply ends, whole or in pieces.
#include "net/socks_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using net::SocksClient;
using net::SocksFailure;
using net::SocksState;

// Each value is cast to char, so bytes above 127 such as 0xFF or 0xBB keep their low eight bits.
// For example, B({5, 0}) is the two bytes 0x05 0x00.
std::string B(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// One exchange: what the client must send, then what the proxy answers.
struct Turn {
    // Compared with everything TakeOutput returns at the start of this turn, so a request split
    // over several outputs would fail the check.
    std::string sent;
    // Fed to the client only after sent was taken, which matches the client reading no reply while
    // its request is still waiting to go out.
    std::string reply;
};

// The client's state, failure and reason are read once all turns have been played or the handshake
// has ended early.
struct Outcome {
    SocksState state;
    SocksFailure failure;
    std::string reason;
    std::string rest;  // reply bytes left to the caller after the handshake
};

// Plays the turns, feeding each reply in pieces of `piece` bytes, and checks every sent part.
Outcome Play(SocksClient& client, const std::vector<Turn>& turns, std::size_t piece) {
    Outcome outcome{};
    // Each turn first checks the queued request and then feeds its reply, so the turns must be
    // listed in the order the client sends them.
    for (std::size_t t = 0; t < turns.size(); ++t) {
        EXPECT_EQ(client.TakeOutput(), turns[t].sent) << "turn " << t;
        const std::string& reply = turns[t].reply;
        // With piece 3, a 10-byte reply goes in as parts of 3, 3, 3 and 1 bytes; with 4096 it goes
        // in whole.
        for (std::size_t at = 0; at < reply.size(); at += piece) {
            const std::string part = reply.substr(at, piece);
            const std::size_t used = client.Feed(part);
            // When the handshake ends, Feed has returned how many bytes of this part it read. The
            // unread tail of the part plus the reply's unfed bytes form rest. Example: kGrantedV4
            // + "HELLO" in pieces of 3 puts the fourth part at offset 9. That part holds the
            // grant's last byte and "HE", so used is 1, and rest is "HE" + "LLO".
            if (client.State() != SocksState::Talking) {
                outcome.rest = part.substr(used) + reply.substr(at + part.size());
                break;
            }
            // While the handshake goes on, a turn's reply is exactly one reply, so every byte fed
            // must be read.
            EXPECT_EQ(used, part.size()) << "a reply fed past its end";
        }
        // A handshake that ends before the last turn means a later expected request never went
        // out, so the mismatch is reported with the turn number.
        if (client.State() != SocksState::Talking) {
            EXPECT_EQ(t + 1, turns.size()) << "ended at turn " << t;
            break;
        }
    }
    // Nothing may stay queued after the last turn, whether the handshake finished or failed.
    EXPECT_EQ(client.TakeOutput(), "");
    outcome.state = client.State();
    outcome.failure = client.Failure();
    outcome.reason = client.Reason();
    return outcome;
}

// Under RFC 1928: version 5 offering only method 0 (no authentication), or offering methods 0 and
// 2 (user name and password) once credentials are given.
const std::string kGreeting = B({5, 1, 0});
const std::string kGreetingWithCredentials = B({5, 2, 0, 2});
const std::string kConnectV4 = B({5, 1, 0, 1, 127, 0, 0, 9, 0x1F, 0x90});  // 127.0.0.9:8080
// A granted reply: version 5, code 0, a reserved byte, address type 1, four address bytes and a
// two-byte port. It must be read whole, leaving none of its bytes in rest.
const std::string kGrantedV4 = B({5, 0, 0, 1, 10, 0, 0, 1, 0x12, 0x34});

TEST(SocksClientTest, Exchanges) {
    struct Case {
        const char* name;
        ProxyKind kind;
        std::string user, password, host;
        uint16_t port;
        std::vector<Turn> turns;
        SocksState state;
        SocksFailure failure;
        std::string reason;
        std::string rest;
    };
    // 255 is the largest length that the one-byte prefix before a name can carry. The longest-name
    // case shows it sent after the length byte 255.
    const std::string longName(255, 'n');
    const Case cases[] = {
        {"socks5 no credentials",
         ProxyKind::Socks5,
         "",
         "",
         "127.0.0.9",
         8080,
         {{kGreeting, B({5, 0})}, {kConnectV4, kGrantedV4 + "HELLO"}},
         SocksState::Done,
         SocksFailure::None,
         "",
         "HELLO"},
        {"socks5 credentials offered, none asked",
         ProxyKind::Socks5,
         "alice",
         "secret",
         "127.0.0.9",
         8080,
         {{kGreetingWithCredentials, B({5, 0})}, {kConnectV4, kGrantedV4}},
         SocksState::Done,
         SocksFailure::None,
         "",
         ""},
        {"socks5 user and password",
         ProxyKind::Socks5,
         "alice",
         "pw",
         "127.0.0.9",
         8080,
         {{kGreetingWithCredentials, B({5, 2})},
          {B({1, 5}) + "alice" + B({2}) + "pw", B({1, 0})},
          {kConnectV4, kGrantedV4}},
         SocksState::Done,
         SocksFailure::None,
         "",
         ""},
        {"socks5 password only",
         ProxyKind::Socks5,
         "",
         "pw",
         "127.0.0.9",
         8080,
         {{kGreetingWithCredentials, B({5, 2})}, {B({1, 0, 2}) + "pw", B({1, 0})}, {kConnectV4, kGrantedV4}},
         SocksState::Done,
         SocksFailure::None,
         "",
         ""},
        {"socks5 credentials refused",
         ProxyKind::Socks5,
         "alice",
         "wrong",
         "127.0.0.9",
         8080,
         {{kGreetingWithCredentials, B({5, 2})}, {B({1, 5}) + "alice" + B({5}) + "wrong", B({1, 1})}},
         SocksState::Failed,
         SocksFailure::CredentialsRefused,
         "credentials refused",
         ""},
        {"socks5 no acceptable methods",
         ProxyKind::Socks5,
         "",
         "",
         "127.0.0.9",
         8080,
         {{kGreeting, B({5, 0xFF})}},
         SocksState::Failed,
         SocksFailure::NoAcceptableMethod,
         "no acceptable methods (it may want credentials)",
         ""},
        {"socks5 asks for a method not offered",
         ProxyKind::Socks5,
         "",
         "",
         "127.0.0.9",
         8080,
         {{kGreeting, B({5, 2})}},
         SocksState::Failed,
         SocksFailure::NotSocks,
         "chose a method that was not offered (0x02)",
         ""},
        {"socks5h name, reply with a name",
         ProxyKind::Socks5h,
         "",
         "",
         "example.test",
         443,
         {{kGreeting, B({5, 0})},
          {B({5, 1, 0, 3, 12}) + "example.test" + B({1, 0xBB}),
           B({5, 0, 0, 3, 3}) + "abc" + B({0, 80}) + "x"}},
         SocksState::Done,
         SocksFailure::None,
         "",
         "x"},
        {"socks5h longest name",
         ProxyKind::Socks5h,
         "",
         "",
         longName,
         80,
         {{kGreeting, B({5, 0})}, {B({5, 1, 0, 3, 255}) + longName + B({0, 80}), kGrantedV4}},
         SocksState::Done,
         SocksFailure::None,
         "",
         ""},
        {"socks5h IPv6 literal, IPv6 reply",
         ProxyKind::Socks5h,
         "",
         "",
         "[::1]",
         22,
         {{kGreeting, B({5, 0})},
          {B({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 22}),
           B({5, 0, 0, 4}) + std::string(16, '\0') + B({0, 1}) + "SSH"}},
         SocksState::Done,
         SocksFailure::None,
         "",
         "SSH"},
        {"socks5 connection refused",
         ProxyKind::Socks5,
         "",
         "",
         "127.0.0.9",
         8080,
         {{kGreeting, B({5, 0})}, {kConnectV4, B({5, 5})}},
         SocksState::Failed,
         SocksFailure::TunnelRefused,
         "connection refused",
         ""},
        {"socks5 not allowed by ruleset",
         ProxyKind::Socks5,
         "",
         "",
         "127.0.0.9",
         8080,
         {{kGreeting, B({5, 0})}, {kConnectV4, B({5, 2, 0, 1, 0, 0, 0, 0, 0, 0})}},
         SocksState::Failed,
         SocksFailure::TunnelRefused,
         "connection not allowed by ruleset",
         ""},
        {"socks5 unassigned code",
         ProxyKind::Socks5,
         "",
         "",
         "127.0.0.9",
         8080,
         {{kGreeting, B({5, 0})}, {kConnectV4, B({5, 0x2A})}},
         SocksState::Failed,
         SocksFailure::TunnelRefused,
         "unknown reply code 0x2A",
         ""},
        {"socks5 unknown address type",
         ProxyKind::Socks5,
         "",
         "",
         "127.0.0.9",
         8080,
         {{kGreeting, B({5, 0})}, {kConnectV4, B({5, 0, 0, 7, 1, 2})}},
         SocksState::Failed,
         SocksFailure::NotSocks,
         "no SOCKS5 reply (address type 0x07)",
         ""},
        {"an HTTP proxy answering SOCKS5",
         ProxyKind::Socks5,
         "",
         "",
         "127.0.0.9",
         8080,
         {{kGreeting, "HTTP/1.1 400 Bad Request\r\n\r\n"}},
         SocksState::Failed,
         SocksFailure::NotSocks,
         "no SOCKS5 reply",
         ""},
        {"socks4 with user ID",
         ProxyKind::Socks4,
         "bob",
         "ignored",
         "127.0.0.9",
         8080,
         {{B({4, 1, 0x1F, 0x90, 127, 0, 0, 9}) + "bob" + B({0}), B({0, 90, 0, 0, 0, 0, 0, 0}) + "data"}},
         SocksState::Done,
         SocksFailure::None,
         "",
         "data"},
        {"socks4 reply version 4",
         ProxyKind::Socks4,
         "",
         "",
         "127.0.0.9",
         8080,
         {{B({4, 1, 0x1F, 0x90, 127, 0, 0, 9, 0}), B({4, 90, 0, 0, 0, 0, 0, 0})}},
         SocksState::Done,
         SocksFailure::None,
         "",
         ""},
        {"socks4a name",
         ProxyKind::Socks4a,
         "",
         "",
         "example.test",
         80,
         {{B({4, 1, 0, 80, 0, 0, 0, 1, 0}) + "example.test" + B({0}), B({0, 90, 0, 0, 0, 0, 0, 0})}},
         SocksState::Done,
         SocksFailure::None,
         "",
         ""},
        {"socks4a address literal goes as SOCKS4",
         ProxyKind::Socks4a,
         "",
         "",
         "10.1.2.3",
         80,
         {{B({4, 1, 0, 80, 10, 1, 2, 3, 0}), B({0, 90, 0, 0, 0, 0, 0, 0})}},
         SocksState::Done,
         SocksFailure::None,
         "",
         ""},
        {"socks4 rejected",
         ProxyKind::Socks4,
         "",
         "",
         "127.0.0.9",
         8080,
         {{B({4, 1, 0x1F, 0x90, 127, 0, 0, 9, 0}), B({0, 91})}},
         SocksState::Failed,
         SocksFailure::TunnelRefused,
         "request rejected or failed",
         ""},
        {"socks4 identd unreachable",
         ProxyKind::Socks4,
         "",
         "",
         "127.0.0.9",
         8080,
         {{B({4, 1, 0x1F, 0x90, 127, 0, 0, 9, 0}), B({0, 92, 0, 0, 0, 0, 0, 0})}},
         SocksState::Failed,
         SocksFailure::TunnelRefused,
         "request rejected: no identd reached on the client",
         ""},
        {"socks4 user ID mismatch",
         ProxyKind::Socks4,
         "",
         "",
         "127.0.0.9",
         8080,
         {{B({4, 1, 0x1F, 0x90, 127, 0, 0, 9, 0}), B({0, 93})}},
         SocksState::Failed,
         SocksFailure::TunnelRefused,
         "request rejected: identd reported another user ID",
         ""},
        {"socks4 answered by SOCKS5",
         ProxyKind::Socks4,
         "",
         "",
         "127.0.0.9",
         8080,
         {{B({4, 1, 0x1F, 0x90, 127, 0, 0, 9, 0}), B({5, 0xFF})}},
         SocksState::Failed,
         SocksFailure::NotSocks,
         "no SOCKS4 reply",
         ""},
    };
    for (const Case& c : cases) {
        // Pieces of one byte split every field of every reply. Pieces of 4096 feed each reply in
        // one call, so both byte-by-byte and whole-reply reading must give the same outcome.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            // The constructor already queues the first request, which is why Play can take it
            // before any byte is fed.
            SocksClient client(c.kind, c.user, c.password, c.host, c.port);
            const Outcome outcome = Play(client, c.turns, piece);
            EXPECT_EQ(outcome.state, c.state);
            EXPECT_EQ(outcome.failure, c.failure);
            EXPECT_EQ(outcome.reason, c.reason);
            if (c.state == SocksState::Done) {
                EXPECT_EQ(outcome.rest, c.rest);
            }
        }
    }
}

// Replies that arrive together are read one at a time: each request goes out before the reading
// of the next reply goes on, and the target's bytes after the last one stay the caller's.
TEST(SocksClientTest, RepliesArrivingTogetherWaitForTheirRequests) {
    // The replies lie back to back: method choice {5, 2}, password accepted {1, 0}, the grant,
    // then four bytes of target data.
    SocksClient client(ProxyKind::Socks5, "alice", "pw", "127.0.0.9", 8080);
    EXPECT_EQ(client.TakeOutput(), kGreetingWithCredentials);
    const std::string replies = B({5, 2, 1, 0}) + kGrantedV4 + "tail";
    // Only the two bytes of the method choice are read. The next reply answers a request that has
    // not been taken yet.
    EXPECT_EQ(client.Feed(replies), 2u);
    EXPECT_EQ(client.Feed(replies.substr(2)), 0u);  // nothing is read while a request waits
    EXPECT_EQ(client.TakeOutput(), B({1, 5}) + "alice" + B({2}) + "pw");
    // Once the credentials have been taken, the two bytes of the password reply are read, and the
    // connect request is queued.
    EXPECT_EQ(client.Feed(replies.substr(2)), 2u);
    EXPECT_EQ(client.TakeOutput(), kConnectV4);
    // The grant's ten bytes are read and the handshake is done, leaving "tail" at offset 14 for
    // the caller.
    EXPECT_EQ(client.Feed(replies.substr(4)), kGrantedV4.size());
    EXPECT_EQ(client.State(), SocksState::Done);
}

// Requests that cannot be made fail before a byte goes out.
TEST(SocksClientTest, UnusableRequestsSendNothing) {
    struct Case {
        ProxyKind kind;
        std::string user, password, host;
        std::string reason;
    };
    // The 255 limits come from one-byte length fields. Plain socks5 and socks4 send no names, so
    // they need address literals. SOCKS4 fields end with a zero byte, so an inner zero cannot be
    // sent.
    const Case cases[] = {
        {ProxyKind::Socks5, std::string(256, 'u'), "pw", "127.0.0.1", "user name longer than 255 bytes"},
        {ProxyKind::Socks5h, "u", std::string(256, 'p'), "127.0.0.1", "password longer than 255 bytes"},
        {ProxyKind::Socks5h, "", "", std::string(256, 'n'), "host name longer than 255 bytes"},
        {ProxyKind::Socks5, "", "", "example.test", "socks5 needs an address, not a name"},
        {ProxyKind::Socks4, "", "", "example.test", "socks4 needs an address, not a name"},
        {ProxyKind::Socks4a, "", "", "::1", "SOCKS4 cannot reach an IPv6 address"},
        {ProxyKind::Socks4a, std::string("a\0b", 3), "", "example.test",
         "a zero byte in the user name or the host name"},
        {ProxyKind::Socks5h, "", "", "", "no target host"},
        {ProxyKind::Http, "", "", "127.0.0.1", "not a SOCKS proxy"},
    };
    // Each of these fails inside the constructor, so no request is ever queued.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        SocksClient client(c.kind, c.user, c.password, c.host, 80);
        EXPECT_EQ(client.State(), SocksState::Failed);
        EXPECT_EQ(client.Failure(), SocksFailure::Unusable);
        EXPECT_EQ(client.Reason(), c.reason);
        EXPECT_EQ(client.TakeOutput(), "");
        // A failed client reads nothing more, even a valid-looking SOCKS5 reply.
        EXPECT_EQ(client.Feed(B({5, 0})), 0u);
    }
    // The limits themselves are allowed.
    SocksClient longest(ProxyKind::Socks5, std::string(255, 'u'), std::string(255, 'p'), "127.0.0.1", 80);
    EXPECT_EQ(longest.State(), SocksState::Talking);
}

}  // namespace
