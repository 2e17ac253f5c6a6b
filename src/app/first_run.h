// A first run, with no PROXY.DAT yet, is no error: instead of a box, the user is told how to get
// proxies. The desktop keeps one status line for it; the terminal prints a notice once.
#pragma once

#include <string>

// The desktop's status line, in the words of the relay's own line about an empty list.
inline constexpr const char* kFirstRunLine =
    "no proxies in the list yet: import a list or add a proxy (Options..., Proxy servers list), "
    "or see the help page (Update proxy list...)";

// The first-run line in the activity table, kept up by the front end's refresh (one thread). It
// comes once the server thread has found no PROXY.DAT and goes for good once the list holds a
// proxy. It also goes when the relay has answered a browser with its own line about the empty
// list: both say the same, and the relay's stays until a proxy takes a browser.
class FirstRunLine {
public:
    explicit FirstRunLine(std::string text = kFirstRunLine);
    ~FirstRunLine();
    FirstRunLine(const FirstRunLine&) = delete;
    FirstRunLine& operator=(const FirstRunLine&) = delete;

    // One tick; `firstRun`: the server thread found no PROXY.DAT (FirstRun()).
    void Refresh(bool firstRun);
    bool Shown() const { return slot_ >= 0; }

private:
    std::string text_;
    int slot_ = -1;
    bool over_ = false;
};
