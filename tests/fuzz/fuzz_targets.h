// The fuzz targets: one function per kind of input that comes from outside the program. Each takes
// one input, runs it through the product's own parser and checks what that parser promises; a
// broken promise traps. libFuzzer's entry files call them, and so does the replay test, over the
// corpus in corpus/<target>/.
#pragma once

#include <cstddef>
#include <cstdint>

// The core library's (quillon_core).
void FuzzOneProxyFile(const uint8_t* data, std::size_t size);     // PROXY.DAT
void FuzzOneVerdict(const uint8_t* data, std::size_t size);       // a test reply and its verdict
void FuzzOneCaptureStore(const uint8_t* data, std::size_t size);  // captures filed and taken
void FuzzOneConnectBack(const uint8_t* data, std::size_t size);   // a forwarded request head
void FuzzOneHttpReply(const uint8_t* data, std::size_t size);     // the URL-block test's replies
void FuzzOneHttpUrl(const uint8_t* data, std::size_t size);       // a URL typed by the user
void FuzzOneProxyText(const uint8_t* data, std::size_t size);     // a text proxy list to import
void FuzzOneSocksReply(const uint8_t* data, std::size_t size);    // a SOCKS proxy's replies
void FuzzOneSocksTarget(const uint8_t* data, std::size_t size);   // a browser's head for a SOCKS proxy
void FuzzOneRequestHeads(const uint8_t* data, std::size_t size);  // to a proxy with credentials

// The installer's (quillon_installer).
void FuzzOneInstallLog(const uint8_t* data, std::size_t size);  // uninstall.dat
void FuzzOneUserDirs(const uint8_t* data, std::size_t size);    // user-dirs.dirs
