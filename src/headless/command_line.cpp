// tessel's command line.
#include "headless/command_line.h"

#include <QCommandLineParser>
#include <QStringList>

// Single-dash words read as long options, so "-check" equals "--check". On a parse error or a
// positional argument, only `error` is set. The port must be a whole number from 1 to 65535: "0",
// "70000" and "abc" are all refused.
CommandLine ParseCommandLine(int argc, char** argv) {
    CommandLine line;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption headless("headless");
    const QCommandLineOption check("check");
    const QCommandLineOption help(QStringList{"help", "h"});
    const QCommandLineOption version("version");
    const QCommandLineOption port("port", QString(), "N");
    parser.addOptions({headless, check, help, version, port});

    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        // argv[0] is passed as well, since the parser takes the first entry as the program's name.
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (!parser.parse(arguments)) {
        line.error = parser.errorText().toStdString();
        return line;
    }
    if (!parser.positionalArguments().isEmpty()) {
        line.error = "unknown argument '" + parser.positionalArguments().first().toStdString() + "'";
        return line;
    }
    line.headless = parser.isSet(headless);
    line.check = parser.isSet(check);
    line.help = parser.isSet(help);
    line.version = parser.isSet(version);
    if (parser.isSet(port)) {
        bool number = false;
        const int value = parser.value(port).toInt(&number);
        if (!number || value < 1 || value > 65535) {
            line.error = "--port needs a port number from 1 to 65535";
            return line;
        }
        line.port = value;
    }
    return line;
}
