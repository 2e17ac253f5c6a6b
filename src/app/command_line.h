// tessel's command line, shared by both faces: which face runs, the list verbs and their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/proxy_kinds.h"

// The list verbs: one change or view of PROXY.DAT in the program folder, then exit.
enum class ListVerb { None, List, Import, Export, Add, Delete, Dedupe, Prune };

struct CommandLine {
    bool headless = false;    // --headless: the relay without windows
    bool check = false;       // --check: one check-all batch, then exit
    bool help = false;        // --help: print kUsage and exit
    bool version = false;     // --version: print the program's name and version and exit
    std::optional<int> port;  // --port N: PortNo for this run only
    bool minimized = false;   // --minimized: the window starts hidden to the tray, this run only
    std::string folder;       // --folder DIR: the program folder, in place of the current folder
    bool dataFolder = false;  // --data-folder: the user's data folder is the program folder
    ListVerb verb = ListVerb::None;
    std::string file;              // --import FILE, --export FILE
    bool anonymous = false;        // --export ... --anonymous
    bool withCredentials = false;  // --export ... --with-credentials
    std::string host;              // --add and --delete HOST:PORT
    int32_t hostPort = 0;
    ProxyAccess access;  // --add: the kind and credentials of a proxy given in one of their forms
    std::string error;   // set when the arguments could not be read
};

CommandLine ParseCommandLine(int argc, char** argv);

// The version comes from the top CMakeLists.txt, where the package takes it from too.
inline constexpr const char* kProgramVersion = "Quillon v" QUILLON_VERSION_TEXT;

inline constexpr const char* kUsage =
    "Usage: tessel [--headless] [--port N] [--minimized] [--folder DIR | --data-folder]\n"
    "       tessel --check [--folder DIR | --data-folder]\n"
    "       tessel --list | --import FILE | --export FILE [--anonymous] [--with-credentials]\n"
    "       tessel --add PROXY | --delete PROXY | --dedupe | --prune\n"
    "       (each of these with [--folder DIR | --data-folder])\n"
    "\n"
    "Relays every browser connection on 127.0.0.1 port PortNo to one proxy of the list in\n"
    "PROXY.DAT of the current folder. Opens the desktop window where a display is available.\n"
    "\n"
    "  --headless          run in the terminal, without a window\n"
    "  --port N            accept browser connections on port N for this run only\n"
    "  --minimized         start with the window hidden in the tray (as at login)\n"
    "  --folder DIR        keep PROXY.DAT and the connection log in DIR (a folder that\n"
    "                      exists) instead of the current folder\n"
    "  --data-folder       keep them in the user's data folder, $XDG_DATA_HOME/Quillon\n"
    "                      (~/.local/share/Quillon), made when missing; Quillon's menu\n"
    "                      entry starts tessel with it\n"
    "  --check             test every proxy once, print the results and exit\n"
    "  --list              print the list\n"
    "  --import FILE       append the proxies of a text file, one PROXY a line\n"
    "                      (FILE - reads standard input; an http:// or https://\n"
    "                      address downloads the list, directly, not through a proxy)\n"
    "  --export FILE       write the working proxies to a text file\n"
    "  --anonymous         with --export: only the working anonymous proxies\n"
    "  --with-credentials  with --export: also write user names and passwords\n"
    "  --add PROXY         append one proxy (untested until the next check)\n"
    "  --delete PROXY      delete every record of that host and port\n"
    "  --dedupe            delete working duplicates (same address and port)\n"
    "  --prune             delete every proxy that is not marked working\n"
    "  --help              print this text and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "A PROXY is HOST:PORT (an HTTP proxy), SCHEME://HOST:PORT with SCHEME http, https\n"
    "(both an HTTP proxy), socks4, socks4a, socks5 or socks5h, the same with\n"
    "USER:PASSWORD@ before HOST, or HOST:PORT:USER:PASSWORD; %XX escapes in USER and\n"
    "PASSWORD are decoded. Kinds and credentials are kept in PROXY.KINDS beside\n"
    "PROXY.DAT, readable by you only; --list shows user names, never passwords.\n"
    "\n"
    "The list verbs and --check act on PROXY.DAT in the current folder (or the one that\n"
    "--folder or --data-folder names) and refuse while another tessel runs there.\n"
    "\n"
    "When a proxy fails a browser connection, the relay tries another one. Five settings,\n"
    "not options of the command line, say how: RelayConnectTimeOut (seconds a connect may\n"
    "take, 5), RelayTries (proxies tried per connection, 3), FirstByteTimeOut (seconds to\n"
    "wait for a reply, 15), DemoteAfterFailures (failures in a row that mark a proxy not\n"
    "working, 3; 0 never) and RecheckMinutes (minutes between background re-checks of the\n"
    "list, 10; 0 never). They are in the [Options] group of\n"
    "$XDG_CONFIG_HOME/Varnholt/Quillon.conf (~/.config by default), and on the desktop\n"
    "in Options, Advanced options, \"When a proxy fails\".\n"
    "\n"
    "With AutoUpdateList=1 there, every SourcesRefreshHours (6; 1 to 168) the relay\n"
    "downloads the lists at the addresses of ListSources again and appends the proxies\n"
    "the list lacks.\n";
