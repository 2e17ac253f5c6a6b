// The listening socket.
#include "relay/listener.h"

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/network_error.h"
#include "net/socket_error.h"
#include "state/flags.h"
#include "state/settings.h"
#include "state/user_messages.h"

namespace {

constexpr int kBacklog = 32;
constexpr auto kNoListenerSleep = std::chrono::milliseconds(500);
// After a failed listen or accept: a failure that lasts is retried at this pace.
constexpr auto kFailurePause = std::chrono::milliseconds(100);
// A waiting accept also looks at its listener this often, in case a shutdown did not wake it.
constexpr int kAcceptWakeMs = 1000;
constexpr int kNotASocket = 10038;  // WSAENOTSOCK: what listen() on a missing socket reports

// listenSocket: nullptr when there is none; a handle without a descriptor after a failed
// creation. Written by the server thread and by the options dialog's thread, always under
// listenerMutex. A waiting server thread holds its own reference, so the descriptor it polls is
// closed only when it lets go: it never polls or accepts on a number the kernel gave to another
// file meanwhile. Replacing the listener shuts the old one down, which wakes that wait.
std::mutex listenerMutex;
std::shared_ptr<net::Socket> listenSocket;
bool listening = false;  // listenSocket is in listening state already
// Where listenSocket is bound; boundPort is -1 while there is no bound listener.
uint32_t boundAddress = 0;
int boundPort = -1;
std::atomic<int> listeningPort{-1};
// Why the relay has no listener, for the window's state line; empty once one is installed.
// problemMutex is taken alone or inside listenerMutex, never the other way round.
std::mutex problemMutex;
std::string listenerProblem;

void SetListenerProblem(std::string problem) {
    std::lock_guard lock(problemMutex);
    listenerProblem = std::move(problem);
}

// The short explanation of a socket error, without the table's trailing blank.
std::string ShortErrorText(int code) {
    std::string text = net::DescribeSocketErrorCode(code).shortText;
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

// Lock held.
void DropListener() {
    if (listenSocket) {
        net::Shutdown(*listenSocket);
        listenSocket.reset();
    }
    listening = false;
    boundPort = -1;
    listeningPort = -1;
}

// Lock held: `socket` becomes the listener, bound to `address`:`port`; the next wait listens.
void Install(std::shared_ptr<net::Socket> socket, uint32_t address, int port) {
    listenSocket = std::move(socket);
    listening = false;
    boundAddress = address;
    boundPort = port;
    SetListenerProblem({});
}

// A new socket bound to an endpoint, not yet listening, or why there is none.
struct Opened {
    enum class Failure { None, Create, Bind };
    std::shared_ptr<net::Socket> socket;  // set when bound
    Failure failure = Failure::None;
    int error = 0;  // the socket error of the failure
};

Opened OpenBound(uint32_t address, int port) {
    net::Socket fresh = net::CreateTcpSocket();
    if (!fresh.valid()) {
        return {nullptr, Opened::Failure::Create, net::LastSocketError()};
    }
    // Non-blocking: a connection that goes away between the wake-up and the accept must not
    // leave the server thread stuck in accept().
    net::SetReuseAddress(fresh);
    net::SetNonBlocking(fresh, true);
    if (!net::Bind(fresh, address, port)) {
        const int bindError = net::LastSocketError();
        fresh.ShutdownAndClose();
        return {nullptr, Opened::Failure::Bind, bindError};
    }
    return {std::make_shared<net::Socket>(std::move(fresh)), Opened::Failure::None, 0};
}

bool IsCurrent(const std::shared_ptr<net::Socket>& listener) {
    std::lock_guard lock(listenerMutex);
    return listenSocket == listener;
}

enum class ListenResult { NoListener, Listening, Failed };

// Puts the current listener into listening state, unless it is already, and hands out a reference
// to it. Under the lock, so that a listener replaced meanwhile is never made to listen again.
ListenResult ListenOnCurrent(std::shared_ptr<net::Socket>& listener) {
    std::lock_guard lock(listenerMutex);
    if (!listenSocket) {
        return ListenResult::NoListener;
    }
    if (!listening) {
        if (!listenSocket->valid()) {
            net::SetLastSocketError(kNotASocket);
            return ListenResult::Failed;
        }
        if (!net::Listen(*listenSocket, kBacklog)) {
            return ListenResult::Failed;
        }
        listening = true;
        listeningPort = net::LocalPort(*listenSocket);
    }
    listener = listenSocket;
    return ListenResult::Listening;
}

std::string ResourceConflictText(int port) {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "Resource conflict: port number %d is already taken by some other program. Please terminate "
        "that program or configure Quillon to use another port.",
        port);
    return text;
}

std::string CantListenText(int port) {
    return "Can't listen on port " + std::to_string(port);
}

// Why the relay has no listener after `opened` failed, for the state line.
std::string ProblemText(const Opened& opened, int port) {
    if (opened.failure == Opened::Failure::Create) {
        return "no socket could be made (" + ShortErrorText(opened.error) + ")";
    }
    if (opened.error == net::kAddressInUse) {
        return "port " + std::to_string(port) + " is taken by another program";
    }
    return "port " + std::to_string(port) + " cannot be had (" + ShortErrorText(opened.error) + ")";
}

// Says why `opened` has no socket. Never under the lock: the message may wait for the user.
void ReportOpenFailure(const Opened& opened, int port) {
    net::SetLastSocketError(opened.error);
    if (opened.failure == Opened::Failure::Create) {
        ReportNetworkError("Can't create listen socket");
    } else if (opened.error == net::kAddressInUse) {
        // Only a port in use is another program's doing; a port below 1024 without the right to
        // it, for one, is not, and its socket error says what is wrong.
        ShowUserMessage(kSocketCaption, MessageIcon::Error, ResourceConflictText(port), true);
    } else {
        ReportNetworkError(CantListenText(port));
    }
}

}  // namespace

uint32_t ListenAddress(bool allowRemoteClients) {
    return htonl(allowRemoteClients ? INADDR_ANY : INADDR_LOOPBACK);
}

bool OpenListener() {
    const int port = PortNo;
    const uint32_t address = ListenAddress(AllowRemoteClients != 0);
    Opened opened;
    {
        std::lock_guard lock(listenerMutex);
        DropListener();
        opened = OpenBound(address, port);
        if (opened.socket) {
            Install(opened.socket, address, port);
        } else if (opened.failure == Opened::Failure::Create) {
            // A handle without a descriptor: the next wait fails to listen on it, and opens again.
            listenSocket = std::make_shared<net::Socket>();
        }
    }
    if (!opened.socket) {
        SetListenerProblem(ProblemText(opened, port));
        ReportOpenFailure(opened, port);
        return false;
    }
    return true;
}

ListenerMove MoveListener(int port, bool allowRemoteClients) {
    const uint32_t address = ListenAddress(allowRemoteClients);
    Opened opened;
    ListenerMove outcome = ListenerMove::Moved;
    {
        // Held throughout, so that the server thread never finds the relay between two listeners.
        std::lock_guard lock(listenerMutex);
        const bool hadListener = boundPort >= 0;
        if (hadListener && boundPort == port) {
            // A waiting server thread may keep the old descriptor open a moment longer; shut down,
            // it no longer listens, and with SO_REUSEADDR on both its port can be bound again.
            const uint32_t oldAddress = boundAddress;
            DropListener();
            opened = OpenBound(address, port);
            if (opened.socket) {
                Install(opened.socket, address, port);
            } else if (Opened back = OpenBound(oldAddress, port); back.socket) {
                // Free a moment ago, so it is free still, unless another program took it just now.
                Install(back.socket, oldAddress, port);
                outcome = ListenerMove::KeptOld;
            } else {
                outcome = ListenerMove::NoListener;
            }
        } else {
            opened = OpenBound(address, port);
            if (opened.socket) {
                DropListener();
                Install(opened.socket, address, port);
            } else {
                outcome = hadListener ? ListenerMove::KeptOld : ListenerMove::NoListener;
            }
        }
    }
    if (outcome == ListenerMove::NoListener) {
        SetListenerProblem(ProblemText(opened, port));
    }
    if (outcome != ListenerMove::Moved) {
        ReportOpenFailure(opened, port);
    }
    return outcome;
}

void CloseListener() {
    std::lock_guard lock(listenerMutex);
    DropListener();
}

int ListeningPort() {
    return listeningPort;
}

std::string ListenerProblem() {
    std::lock_guard lock(problemMutex);
    return listenerProblem;
}

bool WaitForBrowser(RelaySession& session) {
    std::shared_ptr<net::Socket> listener;
    switch (ListenOnCurrent(listener)) {
        case ListenResult::NoListener:
            std::this_thread::sleep_for(kNoListenerSleep);
            return false;
        case ListenResult::Failed:
            OpenListener();
            if (ListenOnCurrent(listener) != ListenResult::Listening) {
                SetListenerProblem("listening failed (" + ShortErrorText(net::LastSocketError()) + ")");
                ReportNetworkError("Error in listen()");
                std::this_thread::sleep_for(kFailurePause);
                return false;
            }
            break;
        case ListenResult::Listening:
            break;
    }
    const net::Socket* sockets[1] = {listener.get()};
    for (;;) {
        // Accept first: when browsers keep coming, one is usually waiting already.
        session.browserSocket = net::Accept(*listener);
        if (session.browserSocket) {
            return true;
        }
        if (net::LastSocketError() != net::kWouldBlock) {
            // A listener shut down because it was replaced or closed; otherwise a failure that may
            // last (no descriptors left), which must not be retried at full speed.
            if (IsCurrent(listener)) {
                std::this_thread::sleep_for(kFailurePause);
            }
            return false;
        }
        bool ready[1] = {false};
        int woken = net::WaitReadable(sockets, ready, 1, kAcceptWakeMs);
        if (!IsCurrent(listener) || quitFlag) {
            return false;
        }
        if (woken < 0) {
            std::this_thread::sleep_for(kFailurePause);
            return false;
        }
    }
}
