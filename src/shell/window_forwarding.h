// One window for each program folder: a second start of the desktop face in a folder where one
// runs asks the running one, over a local socket named after the folder, to bring its window
// forward, and ends; a box of its own could open behind a "Stay on top" window.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <string>

class MainWindow;

// The local socket's name for a program folder: the user's id and a digest of the folder, so
// that two folders, or two users, never meet.
QString ForwardingName(const std::string& folder);

// Asks the tessel that runs in the program folder to bring its window forward; true once it
// answers that its window is shown, false when none answers within a few seconds (a terminal
// front end runs there, or an older tessel).
bool BringRunningWindowForward();

// The running side, for its lifetime: each asking start brings `window` forward as the tray icon
// does, and is told whether it is shown now.
class WindowForwarding : public QObject {
public:
    explicit WindowForwarding(MainWindow& window);
    bool Listening() const { return server_.isListening(); }

private:
    MainWindow& window_;
    QLocalServer server_;
};
