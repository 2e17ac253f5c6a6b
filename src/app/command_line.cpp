// tessel's command line.
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QStringList>

#include "listing/import_parser.h"

namespace {

// HOST:PORT of --add and --delete: a host without blanks of at most 79 characters, a port of 1 to
// 65535 (a larger one would be cut to its low 16 bits when the relay connects).
bool ReadHostAndPort(const QString& text, CommandLine& line) {
    // The last colon splits host from port, so a host that holds colons of its own keeps them:
    // "a:b:8080" gives host "a:b" and port 8080.
    const qsizetype colon = text.lastIndexOf(':');
    // -1 (no colon) and 0 (an empty host, as in ":80") are both refused.
    if (colon <= 0) {
        return false;
    }
    const QString host = text.left(colon);
    bool number = false;
    const int port = text.mid(colon + 1).toInt(&number);
    // toInt takes a leading sign, so "+80" would read as 80; a port written with a sign is
    // refused.
    const bool digitsOnly = !text.mid(colon + 1).startsWith('+') && !text.mid(colon + 1).startsWith('-');
    if (!number || !digitsOnly || port < 1 || port > 65535 || host.size() > 79 || host.contains(' ') ||
        host.contains('\t')) {
        return false;
    }
    // `line` is touched only once every test has passed, so a failed reading leaves it as it was
    // for the next reading to try.
    line.host = host.toLocal8Bit().toStdString();
    line.hostPort = port;
    return true;
}

// The forms of a list line that carry a kind or credentials: scheme://[user:password@]host:port
// and host:port:user:password, read as the import reads them.
bool ReadProxyForm(const QString& text, CommandLine& line) {
    const std::string bytes = text.toLocal8Bit().toStdString();
    ImportedProxy proxy{};
    const bool url = text.contains("://");
    // The value must be one list line, so a line break anywhere is refused. Outside the URL form,
    // a result whose access is Plain() is refused too, so that "h:80" falls through to
    // ReadHostAndPort at the caller.
    if (bytes.find_first_of("\n\r") != std::string::npos || !ParseImportLine(bytes, proxy) ||
        (!url && proxy.access.Plain())) {
        return false;
    }
    const std::string host = proxy.host;
    // The host must be shorter than kImportHostMax, and hold no blank or tab.
    if (host.empty() || host.size() >= kImportHostMax || host.find_first_of(" \t") != std::string::npos ||
        proxy.port < 1) {
        return false;
    }
    line.host = host;
    line.hostPort = proxy.port;
    line.access = proxy.access;
    return true;
}

}  // namespace

// Fields are filled in as the options are read; at the first bad one, `error` is set and the line
// returns with whatever was filled so far.
CommandLine ParseCommandLine(int argc, char** argv) {
    CommandLine line;
    QCommandLineParser parser;
    // "-headless" then reads as "--headless" rather than as the letters h, e, a and so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption headless("headless");
    const QCommandLineOption check("check");
    const QCommandLineOption help(QStringList{"help", "h"});
    const QCommandLineOption version("version");
    const QCommandLineOption port("port", QString(), "N");
    const QCommandLineOption list("list");
    const QCommandLineOption import("import", QString(), "FILE");
    const QCommandLineOption exportTo("export", QString(), "FILE");
    const QCommandLineOption anonymous("anonymous");
    const QCommandLineOption withCredentials("with-credentials");
    const QCommandLineOption add("add", QString(), "HOST:PORT");
    const QCommandLineOption remove("delete", QString(), "HOST:PORT");
    const QCommandLineOption dedupe("dedupe");
    const QCommandLineOption prune("prune");
    const QCommandLineOption minimized("minimized");
    const QCommandLineOption folder("folder", QString(), "DIR");
    const QCommandLineOption dataFolder("data-folder");
    parser.addOptions({headless, check, help, version, port, list, import, exportTo, anonymous,
                       withCredentials, add, remove, dedupe, prune, minimized, folder, dataFolder});

    // argv[0] is passed on as well, since parse() takes the first argument for the program's name.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (!parser.parse(arguments)) {
        line.error = parser.errorText().toStdString();
        return line;
    }
    // No option takes a bare word, so the first one found is reported.
    if (!parser.positionalArguments().isEmpty()) {
        line.error = "unknown argument '" + parser.positionalArguments().first().toStdString() + "'";
        return line;
    }
    line.headless = parser.isSet(headless);
    line.check = parser.isSet(check);
    line.help = parser.isSet(help);
    line.version = parser.isSet(version);
    line.minimized = parser.isSet(minimized);
    if (parser.isSet(port)) {
        bool number = false;
        // "--port 0", "--port 70000" and "--port x" all end here.
        const int value = parser.value(port).toInt(&number);
        if (!number || value < 1 || value > 65535) {
            line.error = "--port needs a port number from 1 to 65535";
            return line;
        }
        line.port = value;
    }
    if (parser.isSet(folder) && parser.isSet(dataFolder)) {
        line.error = "give --folder or --data-folder, not both";
        return line;
    }
    line.dataFolder = parser.isSet(dataFolder);
    if (parser.isSet(folder)) {
        line.folder = parser.value(folder).toLocal8Bit().toStdString();
        if (line.folder.empty()) {
            line.error = "--folder needs the name of a folder";
            return line;
        }
    }

    // References to the options above, so each verb's table entry and its parser entry are the
    // same object.
    const struct {
        const QCommandLineOption& option;
        ListVerb verb;
    } verbs[] = {{list, ListVerb::List},  {import, ListVerb::Import}, {exportTo, ListVerb::Export},
                 {add, ListVerb::Add},    {remove, ListVerb::Delete}, {dedupe, ListVerb::Dedupe},
                 {prune, ListVerb::Prune}};
    // Counted rather than stopped at the first, so that "--list --prune" is refused instead of
    // running one of them.
    int chosen = 0;
    for (const auto& verb : verbs) {
        if (parser.isSet(verb.option)) {
            line.verb = verb.verb;
            ++chosen;
        }
    }
    // One verb may not come with --headless, --check, --port or --minimized; --help and --version
    // are not counted here.
    if (chosen > 1 || (chosen == 1 && (line.headless || line.check || line.port || line.minimized))) {
        line.error =
            "give one of --headless, --check, --list, --import, --export, --add, --delete, "
            "--dedupe and --prune";
        return line;
    }
    line.anonymous = parser.isSet(anonymous);
    // Both export modifiers are refused for any other verb, or with no verb at all.
    if (line.anonymous && line.verb != ListVerb::Export) {
        line.error = "--anonymous goes with --export";
        return line;
    }
    line.withCredentials = parser.isSet(withCredentials);
    if (line.withCredentials && line.verb != ListVerb::Export) {
        line.error = "--with-credentials goes with --export";
        return line;
    }
    if (line.verb == ListVerb::Import) {
        line.file = parser.value(import).toLocal8Bit().toStdString();
    } else if (line.verb == ListVerb::Export) {
        line.file = parser.value(exportTo).toLocal8Bit().toStdString();
    } else if (line.verb == ListVerb::Add || line.verb == ListVerb::Delete) {
        const QString text = parser.value(line.verb == ListVerb::Add ? add : remove);
        // The sellers' form first: the plain reading would take "host:port:user" for a host.
        const bool read = text.contains("://") ? ReadProxyForm(text, line)
                                               : ReadProxyForm(text, line) || ReadHostAndPort(text, line);
        if (!read) {
            line.error = std::string(line.verb == ListVerb::Add ? "--add" : "--delete") +
                         " needs HOST:PORT, a host name or address and a port from 1 to 65535, or a "
                         "proxy as SCHEME://[USER:PASSWORD@]HOST:PORT or HOST:PORT:USER:PASSWORD";
            return line;
        }
    }
    // The parser insists on a value but lets an empty one through, as with "--import ''", so that
    // case is caught here.
    if ((line.verb == ListVerb::Import || line.verb == ListVerb::Export) && line.file.empty()) {
        line.error = "--import and --export need a file name";
        return line;
    }
    // Reached only with `error` empty.
    return line;
}
