#pragma once

#include "files/CoderSettings.h"

#include <QList>
#include <QString>

// What the replies take from the program's settings; the caller reads them and hands them in.
struct ReplySettings {
    // A number gets no second reply of the same kind within this many seconds.
    int minSeconds = 60;
    // Replies a phone sends in any hour at most; past it the rest get none.
    int perHour = 600;
    // A reply longer than this many parts is cut at a word to fit.
    int maxParts = 2;
    // The service centre and the validity period octet of the messages a phone sends (an empty
    // centre: the one the SIM holds).
    QString serviceCentre;
    int validity = 167; // a day
    CoderSettings coder;
    // Message files dropped here are sent ([SMS] SendFolder); empty: none.
    QString sendFolder;
    // The waits before the second and the third try, ms (not in Quorvel.ini: tests shorten them).
    QList<int> retryDelaysMs{60 * 1000, 300 * 1000};
};
