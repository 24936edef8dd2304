// What the recorder keeps between runs: the device chosen and the format, in the desktop's usual
// place for settings ($XDG_CONFIG_HOME, else ~/.config, as it is when the window reads them).
#pragma once

#include <QString>

struct RecorderSettings {
    // The device as the system names it; empty for the desktop's default.
    QString deviceId;
    QString deviceName; // as the list showed it, to tell the user of one that has gone
    int channels = 1;
    int samplesPerSec = 8000;
    int bitsPerSample = 16;
    bool kept = false; // read from the file, rather than the defaults of a first run

    // The settings kept; the defaults when there are none, or when the file is damaged or names a
    // format the recorder does not take, and then the file is written anew with the defaults.
    static RecorderSettings load();
    void Save() const;
    static QString filePath();
};
