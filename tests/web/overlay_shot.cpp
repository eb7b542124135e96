// The README's picture of the overlay: a voting served as the program serves it, the overlay
// taken by headless Chromium with its transparent background, laid over a drawn stage and
// written at half size. quorvel-overlay-shot OUT.png [PAGE[?QUERY] [WIDTH HEIGHT]], by default
// the overlay at 1920 × 1080; the board's look at other sizes with PAGE board.

#include "gateway/GatewaySettings.h"
#include "session/VotingSession.h"
#include "tests/common/FreePort.h"
#include "tests/common/TempProgramFolder.h"
#include "tests/web/DevToolsBrowser.h"
#include "web/ResultsFeed.h"
#include "web/WebService.h"

#include <cstdio>
#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace {

// The lights in backdrop() are placed in these coordinates, so the backdrop is painted at this
// size whatever viewport is asked for, and scaled afterwards.
constexpr int Width = 1920;
constexpr int Height = 1080;

// A studio backdrop: a dark gradient with soft lights, standing in for the programme's picture.
QImage backdrop() {
    QImage picture(Width, Height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, Height);
    sky.setColorAt(0, QColor(24, 44, 92));
    sky.setColorAt(1, QColor(6, 10, 24));
    // A new QImage holds undefined pixels; this fill covers them all before the lights blend over
    // it.
    painter.fillRect(picture.rect(), sky);
    painter.setPen(Qt::NoPen);
    const QList<std::pair<QPointF, QColor>> lights{{{300, 200}, QColor(90, 160, 255, 120)},
                                                   {{1600, 260}, QColor(255, 140, 60, 110)},
                                                   {{1000, 900}, QColor(120, 60, 200, 90)}};
    for (const auto& [centre, colour] : lights) {
        // The gradient's radius equals the ellipse's, so each light has faded to nothing where the
        // ellipse ends and no edge shows.
        QRadialGradient glow(centre, 520);
        glow.setColorAt(0, colour);
        glow.setColorAt(1, Qt::transparent);
        painter.setBrush(glow);
        painter.drawEllipse(centre, 520, 520);
    }
    return picture;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: quorvel-overlay-shot OUT.png [PAGE[?QUERY] [WIDTH HEIGHT]]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString target = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("overlay");
    // A size counts only when both numbers are given: with WIDTH alone, argc is 4 and both
    // defaults stay.
    const int width = argc > 4 ? QByteArray(argv[3]).toInt() : Width;
    const int height = argc > 4 ? QByteArray(argv[4]).toInt() : Height;
    TempProgramFolder folder;
    // The same string is the section's heading in List.ini and the name given to open(), so the
    // two must stay equal.
    const QString name = QStringLiteral("Лучшая песня вечера");
    folder.writeBytes(QStringLiteral("List.ini"),
                      QStringLiteral("[%1]\r\n0=Северный ветер\r\n1=Река\r\n2=Огни города\r\n")
                          .arg(name)
                          .toUtf8());
    VotingSession session;
    if (!session.open(name, folder.file(QStringLiteral("List.ini")), 60)) {
        return 1;
    }
    session.takeMessages(GatewaySettings{});
    const QDateTime at = QDateTime::currentDateTime();
    session.takeTyped(QStringLiteral("северный ветер"), 412, at);
    session.takeTyped(QStringLiteral("река"), 287, at);
    session.takeTyped(QStringLiteral("огни города"), 158, at);
    // The order matters: the counts are typed and flushed, then published, and only then does
    // start() read feed.json(). No signal joins the feed to the service here, so a later change
    // would not reach the page.
    session.results().flush();
    ResultsFeed feed(session);
    WebService service;
    WebSettings settings;
    settings.port = freeLoopbackPort();
    feed.publish();
    if (!service.start(settings, feed.json())) {
        std::fprintf(stderr, "%s\n", qPrintable(service.errorString()));
        return 1;
    }
    DevToolsBrowser browser;
    QString why;
    if (!browser.launch(&why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    const QString page = browser.openPage(width, height);
    browser.navigate(page,
                     QStringLiteral("http://127.0.0.1:%1/%2").arg(service.port()).arg(target));
    // Only the overlay is waited for by its panel: fully opaque and at step 3, the last one. The
    // prefix test also lets a query through, as in overlay?mode=percent.
    if (target.startsWith(u"overlay")) {
        browser.waitUntil(page,
                          QStringLiteral("getComputedStyle(document.getElementById('panel'))."
                                         "opacity === '1' && document.getElementById('panel')."
                                         "dataset.step === '3'"));
    }
    // The bars' own movement ends too.
    browser.waitUntil(page, QStringLiteral("new Promise(r => setTimeout(() => r(true), 900))"));
    const QImage overlay = browser.screenshot(page);
    if (overlay.isNull()) {
        return 1;
    }
    // The backdrop follows the screenshot's real size, stretched if the proportions differ, so
    // that the overlay drawn at 0, 0 covers it exactly.
    QImage picture = backdrop().scaled(overlay.size());
    QPainter painter(&picture);
    painter.drawImage(0, 0, overlay);
    painter.end();
    // Half of 1920 × 1080 is 960 × 540. RGB32 drops the alpha channel, which the finished picture
    // no longer needs, and a failed save becomes exit code 1.
    return picture.scaled(width / 2, height / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                   .convertToFormat(QImage::Format_RGB32)
                   .save(out)
               ? 0
               : 1;
}
