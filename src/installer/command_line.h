// The uninstall program's command line: which of its two jobs to run.
#pragma once

#include <string>
#include <string_view>

enum class InstallerJob { Setup, Uninstall };

// The arguments after the program name joined by single spaces: the one command-line text that
// the rule below reads, as the program received it before any toolkit took its options out.
std::string JoinArguments(int argc, const char* const* argv);

// Leading spaces and tabs are skipped; "/setup" in any letter case then installs, whatever
// follows it ("/setupx" too). Anything else, an empty line included, uninstalls.
InstallerJob ChooseJob(std::string_view commandLine);
