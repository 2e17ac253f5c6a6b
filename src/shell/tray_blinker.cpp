// The tray icon's blink.
#include "shell/tray_blinker.h"

void TrayBlinker::Blink() {
    programShown_ = !programShown_;
    sink_.SetImage(programShown_ ? TrayImage::Program : TrayImage::Swapped);
    if (!sink_.Shown()) {
        sink_.SetImage(TrayImage::Program);
        sink_.ShowAgain();
    }
}
