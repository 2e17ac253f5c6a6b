// Ports and the relay's listener, for the tests of the dialog that moves it.
#pragma once

// A port that the General page accepts (1000 to 16000) and nothing uses now. Random, so that test
// programs running side by side rarely try the same one.
int FreeAcceptedPort();

// True when a browser connection to `address`:`port` is accepted by the relay's listener, which a
// server thread would wait on: the wait puts the listener into listening state.
bool ListenerAccepts(const char* address, int port);
