// The tray icon's blink: on every timer tick that saw network traffic the icon shows the other of
// its two pictures. Kept apart from QSystemTrayIcon so that the sequence can be tested without a
// tray.
#pragma once

enum class TrayImage { Program, Swapped };

// Where the blinker puts its pictures: the real tray icon, or a test's recorder.
class TrayIconSink {
public:
    virtual ~TrayIconSink() = default;
    virtual void SetImage(TrayImage image) = 0;
    // False when the icon is gone from the tray (its host restarted, or it never came up).
    virtual bool Shown() const = 0;
    // Puts the icon back into the tray.
    virtual void ShowAgain() = 0;
};

class TrayBlinker {
public:
    explicit TrayBlinker(TrayIconSink& sink) : sink_(sink) {}

    // Shows the program picture on the first blink, then the swapped one, and so on. An icon that
    // is gone comes back here, with the program picture, since nothing else looks for it.
    void Blink();

private:
    TrayIconSink& sink_;
    bool programShown_ = false;
};
