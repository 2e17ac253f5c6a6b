// The request-head reader over kept-alive streams, each fed whole, split in two at every byte and
// byte by byte: what goes to the proxy is the same every time, with the credentials in every head.
#include "relay/request_heads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/proxy_kinds.h"

namespace {

using namespace std::string_literals;

// The credential value each reader under test is built with; kOurs is the whole header line that
// value must turn into in every rewritten head.
constexpr const char* kValue = "Basic dXNlcjpwYXNz";  // user:pass
constexpr const char* kOurs = "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n";

// What one run reports: every byte passed on across all pieces, the status from the last piece
// fed, and how many heads were rewritten.
struct Result {
    std::string out;
    // Starts at Reading, so a run given no pieces at all reports Reading with empty output.
    RequestHeads::Status status = RequestHeads::Status::Reading;
    std::size_t heads = 0;
};

// Builds a fresh reader on each call, so runs share no state; the output string keeps growing
// across pieces while the status is overwritten by each one.
Result Feed(const std::vector<std::string_view>& pieces) {
    RequestHeads heads(kValue);
    Result result;
    for (std::string_view piece : pieces) {
        result.status = heads.Feed(piece, result.out);
    }
    // Read only after the last piece, so it counts heads from the whole run.
    result.heads = heads.HeadsRewritten();
    return result;
}

// Feeds `stream` whole, in two pieces split at every byte, and one byte at a time; every way must
// give `expected`. Returns the outcome of the whole feed.
Result FeedEveryWay(const std::string& stream, const Result& expected) {
    // The whole-stream run is the reference: it alone is checked against all three expected
    // fields, and the other ways are compared with it.
    const Result whole = Feed({stream});
    EXPECT_EQ(whole.out, expected.out);
    EXPECT_EQ(whole.status, expected.status);
    EXPECT_EQ(whole.heads, expected.heads);
    // The split runs up to and including stream.size(), so an empty first piece and an empty
    // second piece are both fed; a 3-byte stream gives splits (0,3), (1,2), (2,1) and (3,0).
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        const std::string_view all(stream);
        const Result two = Feed({all.substr(0, split), all.substr(split)});
        // Only output and status are compared here, not the head count; the loop stops at the
        // first bad split so one fault does not print hundreds of failures.
        if (two.out != whole.out || two.status != whole.status) {
            ADD_FAILURE() << "split at " << split << ":\n" << two.out;
            break;
        }
    }
    // These one-byte views point into `stream`, which outlives the Feed call below.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        bytes.push_back(std::string_view(stream).substr(i, 1));
    }
    const Result single = Feed(bytes);
    EXPECT_EQ(single.out, whole.out) << "byte by byte";
    EXPECT_EQ(single.status, whole.status) << "byte by byte";
    return whole;
}

// kOurs goes after the last header field and before the blank line that ends the head.
const std::string kGet = "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\nUser-agent: x\r\n\r\n";
const std::string kGetOut = "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\nUser-agent: x\r\n" +
                            std::string(kOurs) + "\r\n";

TEST(RequestHeadsTest, KeptAliveStreamsGetTheCredentialsInEveryHeadAndNothingElseChanges) {
    using S = RequestHeads::Status;
    // A body that looks like a head must pass unread; so must bytes after a CONNECT.
    const std::string lookalike = "\r\n\r\nGET http://evil/ HTTP/1.1\r\nProxy-Authorization: x\r\n\r\n";
    // Chunk sizes are hex: 7 is followed by 7 data bytes, A by 10, then the 0 chunk ends the body
    // with two trailer fields and a blank line.
    const std::string chunks =
        "7;ext=\"a b\"\r\nabcdefg\r\nA\r\n0123456789\r\n0\r\nX-Sum: 1\r\nx-more: 2\r\n\r\n";
    struct Case {
        const char* name;
        std::string stream;
        Result expected;
    };
    // Each expected output is the input with kOurs added before each head's closing blank line;
    // bodies, CONNECT tunnel bytes and post-Upgrade bytes pass unchanged.
    const Case cases[] = {
        {"two GETs", kGet + kGet, {kGetOut + kGetOut, S::Reading, 2}},
        {"a browser's own credentials are replaced where they stood, every copy of them dropped",
         "GET / HTTP/1.1\r\nproxy-authorization: Basic b2xkOm9sZA==\r\nHost: a\r\nPROXY-AUTHORIZATION: "
         "x\r\n\r\n" +
             kGet,
         {"GET / HTTP/1.1\r\n" + std::string(kOurs) + "Host: a\r\n\r\n" + kGetOut, S::Reading, 2}},
        {"a POST with a Content-Length",
         "POST http://example.com/form HTTP/1.1\r\nContent-Length: " + std::to_string(lookalike.size()) +
             "\r\n\r\n" + lookalike + kGet,
         {"POST http://example.com/form HTTP/1.1\r\nContent-Length: " + std::to_string(lookalike.size()) +
              "\r\n" + kOurs + "\r\n" + lookalike + kGetOut,
          S::Reading, 2}},
        {"a chunked POST with extensions and trailers",
         "POST /up HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n" + chunks + kGet,
         {"POST /up HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n" + std::string(kOurs) + "\r\n" + chunks +
              kGetOut,
          S::Reading, 2}},
        {"a POST that waits for 100 Continue",
         "POST /f HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nbody" + kGet,
         {"POST /f HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n" + std::string(kOurs) +
              "\r\nbody" + kGetOut,
          S::Reading, 2}},
        {"blank lines before a request, and a HTTP/1.0 one",
         "\r\n\r\nGET / HTTP/1.0\r\n\r\n",
         {"\r\n\r\nGET / HTTP/1.0\r\n" + std::string(kOurs) + "\r\n", S::Reading, 1}},
        {"a CONNECT, then the tunnel's bytes",
         "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n" + lookalike +
             std::string("\x16\x03\x01\0\xff", 5),
         {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n" + std::string(kOurs) + "\r\n" +
              lookalike + std::string("\x16\x03\x01\0\xff", 5),
          S::Tunnel, 1}},
        {"an Upgrade, then the new protocol's bytes",
         "GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n\x81\x05hello",
         {"GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n" + std::string(kOurs) +
              "\r\n\x81\x05hello",
          S::Tunnel, 1}},
        {"a request not yet whole is held", kGet + "GET / HTTP/1.1\r\nHost:", {kGetOut, S::Reading, 1}},
        {"a body not yet whole passes as it comes",
         "PUT /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345",
         {"PUT /x HTTP/1.1\r\nContent-Length: 10\r\n" + std::string(kOurs) + "\r\n12345", S::Reading, 1}},
    };
    for (const Case& c : cases) {
        // Puts the case name into any failure message raised inside FeedEveryWay.
        SCOPED_TRACE(c.name);
        FeedEveryWay(c.stream, c.expected);
    }
}

TEST(RequestHeadsTest, WhatCannotBeFramedForCertainEndsTheReadingAfterTheWholeRequestsBeforeIt) {
    using S = RequestHeads::Status;
    // Each entry is fed between two good GETs; only the first GET may come out, so nothing of the
    // broken request and nothing after it is passed on.
    const std::string broken[] = {
        "GET / HTTP/1.1\nHost: a\r\n\r\n"s,               // LF without CR
        "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n"s,          // CR inside a line
        "GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n"s,  // obs-fold
        "GET / HTTP/1.1\r\nHost : a\r\n\r\n"s,            // blank before the colon
        "GET / HTTP/1.1\r\nno colon\r\n\r\n"s,
        "GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s,  // a control byte
        "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"s,   // HTTP/2's preface
        "GET /\r\n\r\n"s,                      // HTTP/0.9
        "GET / / HTTP/1.1\r\n\r\n"s,
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s,  // TLS sent to the proxy
        "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"s,  // both framings
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"s,        // not ending in chunked
        "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"s,              // chunked in HTTP/1.0
        "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n"s,  // two lengths
        "POST / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\n"s,
        "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"s,
    };
    for (const std::string& stream : broken) {
        SCOPED_TRACE(stream);
        // The head count is 1 because only the leading GET is rewritten before the reader stops.
        FeedEveryWay(kGet + stream + kGet, {kGetOut, S::Broken, 1});
    }
    // A chunked body that goes wrong: its head and what was sound of it have gone out already.
    const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunked head that does go out whole, with its credentials, before its body breaks.
    const std::string headOut =
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + std::string(kOurs) + "\r\n";
    // Each pair is a body and the part of it that passes before the break; for "1\r\nab\r\n" the
    // size line and the one byte it allows pass as "1\r\na", then the extra 'b' breaks it.
    const std::pair<std::string, std::string> brokenBodies[] = {
        {"z\r\n", ""},                          // no chunk size
        {"1000000000000000\r\n", ""},           // one that could overflow
        {"5 x\r\n", ""},                        // junk after it
        {"1\r\nab\r\n", "1\r\na"},              // data past its size
        {"0\r\nbad trailer\r\n\r\n", "0\r\n"},  // a trailer that is no field
    };
    for (const auto& [body, passed] : brokenBodies) {
        SCOPED_TRACE(body);
        // Two heads are counted, the first GET and the POST, since both were rewritten before the
        // body broke.
        FeedEveryWay(kGet + head + body + kGet, {kGetOut + headOut + passed, S::Broken, 2});
    }
    // Nothing more is taken once broken.
    RequestHeads heads(kValue);
    std::string out;
    // The broken head never goes out, so out stays empty; the second Feed shows a valid GET is
    // refused once the reader is broken.
    EXPECT_EQ(heads.Feed("GET / HTTP/1.1\nHost: a\r\n\r\n", out), S::Broken);
    EXPECT_EQ(heads.Feed(kGet, out), S::Broken);
    EXPECT_EQ(out, "");
}

TEST(RequestHeadsTest, AHeadPastTheLimitEndsTheReadingWithBoundedMemory) {
    using S = RequestHeads::Status;
    const std::string line = "GET / HTTP/1.1\r\n";
    // Builds a head of exactly `size` bytes: request line plus "X-Pad: " plus padding, less 4 for
    // the closing CRLF CRLF; for size 40 that is 16 + 7 = 23 bytes, 13 pad bytes, then 4.
    auto headOf = [&](std::size_t size) {
        std::string head = line + "X-Pad: ";
        head.append(size - head.size() - 4, 'p');
        return head + "\r\n\r\n";
    };
    RequestHeads fits(kValue);
    std::string out;
    // A head of exactly the limit is still accepted and rewritten.
    EXPECT_EQ(fits.Feed(headOf(kRequestHeadLimitBytes), out), S::Reading);
    EXPECT_EQ(fits.HeadsRewritten(), 1u);

    RequestHeads tooLong(kValue);
    out.clear();
    const std::string head = headOf(kRequestHeadLimitBytes + 1);
    // Feeds 1000 bytes at a time and stops as soon as the status leaves Reading, checking after
    // each piece that what the reader holds never passes the limit.
    for (std::size_t at = 0; at < head.size() && tooLong.status() == S::Reading; at += 1000) {
        tooLong.Feed(std::string_view(head).substr(at, 1000), out);
        EXPECT_LE(tooLong.HeldBytes(), kRequestHeadLimitBytes);
    }
    EXPECT_EQ(tooLong.status(), S::TooLong);
    EXPECT_EQ(out, "") << "no byte of a head goes out without the credentials";
    // A line that never ends, as a chunk size line, likewise.
    RequestHeads chunkLine(kValue);
    out.clear();
    // The head is accepted and a chunk size line starts with "1" that never gets its CRLF; this
    // call's status is not checked.
    chunkLine.Feed("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1", out);
    // A limit's worth of further zeros keeps that size line unfinished, so the reader must give up
    // with TooLong.
    EXPECT_EQ(chunkLine.Feed(std::string(kRequestHeadLimitBytes, '0'), out), S::TooLong);
}

TEST(RequestHeadsTest, BasicCredentialsAreBase64OfUserColonPassword) {
    // The cases cover inputs of 19, 2 and 3 bytes once joined with the colon, giving two, one and
    // no '=' padding, plus an empty user and non-ASCII password bytes that yield '/' and '+'.
    EXPECT_EQ(BasicAuthorization("user", "pass"), kValue);
    EXPECT_EQ(BasicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(BasicAuthorization("a", ""), "Basic YTo=");
    EXPECT_EQ(BasicAuthorization("ab", ""), "Basic YWI6");
    EXPECT_EQ(BasicAuthorization("", "\xff\xfe"), "Basic Ov/+");
}

}  // namespace
