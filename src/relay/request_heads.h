// The browser's side of a connection to an HTTP proxy that asks for credentials: the request
// framing of HTTP/1.1 followed over the byte stream, so that every request head of a kept-alive
// connection is found and gets the proxy's Proxy-Authorization. Pure: bytes in, bytes out, no
// socket, so that a table of cases and a fuzzer can test every split of a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Whether `c` may stand in an HTTP token (a method, a header's name).
bool IsTokenChar(char c);

// The longest request head (and the longest chunk line or trailer section) that is read whole;
// longer ones end the connection. Browsers' heads, cookies included, stay far below it.
inline constexpr std::size_t kRequestHeadLimitBytes = 65536;

// Follows the requests of one browser connection and rewrites each head: a Proxy-Authorization
// field with the given value goes in place of the first one the browser sent (every other one the
// browser sent is left out), or, when it sent none, last before the blank line. Every other byte
// passes as it came, field names' case and order included, bodies unread.
//
// The framing is that of a request: a Transfer-Encoding ending in chunked (chunks, then trailer
// fields), else a Content-Length, else no body. A head with `Expect: 100-continue` needs nothing
// more: its body simply comes later. After a CONNECT, or a request that asks for an Upgrade, the
// rest of the stream is the tunnel's and passes unread; should the proxy refuse either and the
// browser carry on, the proxy sees a request without credentials and answers it with its 407.
//
// What cannot be framed for certain ends the reading for good (Broken): a head that is no HTTP/1
// request, a line that ends without CR LF, a folded field line, a Content-Length beside a
// Transfer-Encoding, two different lengths, a coding that does not end in chunked, a bad chunk
// line. Passing on the rest would send a stream that the proxy may frame otherwise, with heads
// that have no credentials: the caller sends what has come out so far and closes the connection.
// A head (chunk line, trailer section) longer than kRequestHeadLimitBytes is TooLong, likewise.
class RequestHeads {
public:
    enum class Status {
        Reading,  // all is well; more bytes are welcome
        Tunnel,   // the rest of the stream passes unread (see Opaque)
        Broken,   // no more reading: close the connection once `out` is sent
        TooLong,  // likewise
    };

    explicit RequestHeads(std::string authorization);

    // Takes the next bytes of the stream and appends to `out` all that may go to the proxy now;
    // an unfinished head is held (at most kRequestHeadLimitBytes) until its end comes. Once Broken
    // or TooLong, takes nothing more.
    Status Feed(std::string_view bytes, std::string& out);
    Status status() const { return status_; }
    // The rest of the stream passes unread: the caller may copy it on as it comes.
    bool Opaque() const { return status_ == Status::Tunnel; }
    // How many request heads have gone out rewritten.
    std::size_t HeadsRewritten() const { return heads_; }
    // What is held of an unfinished head or line.
    std::size_t HeldBytes() const { return held_.size(); }

private:
    enum class Part {
        Head,       // a request head (or the blank lines before one)
        Body,       // `left_` bytes of a Content-Length body
        ChunkLine,  // the size line of the next chunk
        ChunkData,  // `left_` bytes of a chunk
        ChunkEnd,   // the CR LF after a chunk's data
        Trailers,   // the trailer section after the last chunk
        Opaque,     // a tunnel's bytes
    };

    std::size_t TakeHead(std::string_view bytes, std::string& out);
    std::size_t TakeLine(std::string_view bytes, std::string& out);
    std::size_t Append(std::string_view bytes, bool* lineEnded);
    void FinishHead(std::string& out);
    void FinishLine();
    void Fail(Status why);

    std::string authorization_;  // "Proxy-Authorization: <value>\r\n"
    Status status_ = Status::Reading;
    Part part_ = Part::Head;
    uint64_t left_ = 0;
    std::string held_;           // the unfinished head, or the unfinished line of a chunk or trailer
    std::size_t lineStart_ = 0;  // of held_, where its unfinished line starts
    std::size_t heads_ = 0;
};
