// The browser's bytes on their way to a proxy with credentials, arriving in pieces: what goes out
// does not depend on how the stream was cut, the reader never holds more than its limit, takes
// nothing once it has given up, and reading its own output again changes nothing (the credentials
// it put in stand where they are, every framing is the same), so that no head goes out without
// them nor a body is read as heads.
//
// Input: one byte, the size of the pieces the stream arrives in (0: all at once), then the stream.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "relay/request_heads.h"

namespace {

constexpr const char* kAuthorization = "Basic dXNlcjpwYXNz";

bool GaveUp(RequestHeads::Status status) {
    return status == RequestHeads::Status::Broken || status == RequestHeads::Status::TooLong;
}

}  // namespace

void FuzzOneRequestHeads(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::size_t pieceBytes = data[0] == 0 ? size : data[0];
    HeapCopy stream(data + 1, size - 1);

    RequestHeads whole(kAuthorization);
    std::string wholeOut;
    const RequestHeads::Status wholeStatus = whole.Feed(stream.view(), wholeOut);

    RequestHeads pieces(kAuthorization);
    std::string piecesOut;
    for (std::size_t at = 0; at < stream.size(); at += pieceBytes) {
        HeapCopy piece(stream.view().substr(at, pieceBytes));
        const bool before = GaveUp(pieces.status());
        const std::size_t outBefore = piecesOut.size();
        pieces.Feed(piece.view(), piecesOut);
        FUZZ_CHECK(!before || piecesOut.size() == outBefore);
        FUZZ_CHECK(pieces.HeldBytes() <= kRequestHeadLimitBytes);
    }
    FUZZ_CHECK(pieces.status() == wholeStatus);
    FUZZ_CHECK(piecesOut == wholeOut);
    FUZZ_CHECK(pieces.HeadsRewritten() == whole.HeadsRewritten());
    const std::size_t line =
        std::string_view("Proxy-Authorization: \r\n").size() + std::string_view(kAuthorization).size();
    FUZZ_CHECK(wholeOut.size() <= stream.size() + whole.HeadsRewritten() * line);

    RequestHeads again(kAuthorization);
    std::string againOut;
    const RequestHeads::Status againStatus = again.Feed(wholeOut, againOut);
    if (wholeStatus != RequestHeads::Status::TooLong && againStatus != RequestHeads::Status::TooLong) {
        FUZZ_CHECK(!GaveUp(againStatus));
        FUZZ_CHECK(againOut == wholeOut);
        FUZZ_CHECK(again.HeadsRewritten() == whole.HeadsRewritten());
        FUZZ_CHECK((againStatus == RequestHeads::Status::Tunnel) ==
                   (wholeStatus == RequestHeads::Status::Tunnel));
    }
}
