/*
 * Turns voting results into a drawn board in three steps: BoardContent::from() copies out the
 * texts and bar fractions, BoardMetrics::forSize() derives pixel sizes from the target, and
 * paintBoard() draws with both. The widget and the PNG export share this path, so a board on
 * screen and an exported one follow the same layout rules. The widget keeps no copy of the
 * figures: a change in the results, the mode or the look only schedules a repaint, and the content
 * is built afresh there.
 */
#include "app/ResultsBoard.h"

#include "voting/ResultsLayout.h"

#include <algorithm>
#include <QAccessibleWidget>
#include <QAction>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace {

struct Palette {
    QColor background;
    QColor text;
    QColor secondary;
    QColor track;
    // Indexed by the row's place on the board, not by the answer's point.
    std::array<QColor, PointCount> bars;
};

const Palette DarkPalette{QColor(14, 17, 22),
                          QColor(242, 242, 242),
                          QColor(160, 170, 184),
                          QColor(38, 44, 54),
                          {QColor(60, 200, 90), QColor(80, 140, 255), QColor(235, 80, 80),
                           QColor(195, 100, 225), QColor(225, 205, 60)}};
// The light look keeps the main window's bar colours.
const Palette LightPalette{QColor(255, 255, 255),
                           QColor(17, 17, 17),
                           QColor(90, 90, 90),
                           QColor(228, 228, 228),
                           {QColor(0, 128, 0), QColor(0, 0, 128), QColor(128, 0, 0),
                            QColor(128, 0, 128), QColor(128, 128, 0)}};

QFont boardFont(int pixels, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans")});
    // QFont does not accept a pixel size of zero, which a tiny board would ask for: a height of 10
    // gives a title of int(0.75) = 0.
    font.setPixelSize(std::max(1, pixels));
    font.setBold(bold);
    return font;
}

} // namespace

BoardContent BoardContent::from(const VotingResults& results, int mode) {
    BoardContent content;
    content.name = results.name();
    const RuleCounter& counter = results.counter();
    const QList<int> points = results.shownPoints();
    // Packed by position: counts[i] belongs to points[i], and the slots after the last shown point
    // stay zero.
    std::array<qint64, PointCount> counts{};
    for (int i = 0; i < points.size(); ++i) {
        counts[i] = counter.PointCounts()[points[i]];
    }
    const ResultsLayout::View view = ResultsLayout::compute(counts, mode);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    for (int i = 0; i < points.size(); ++i) {
        // The layout is needed in both modes for the bar widths; its caption serves as the figure
        // only for percentages, and otherwise the count is written in the Russian number format.
        const QString figure =
            mode == ResultsLayout::Percentages ? view.bars[i].caption : russian.toString(counts[i]);
        // Dividing by the full bar's width removes the twips, so the same content fits a board of
        // any size.
        content.rows.append({results.mainAnswer(points[i]), figure,
                             view.bars[i].widthTwips / ResultsLayout::FullBarTwips});
    }
    content.figures =
        QStringLiteral("Голосов: %1 · сообщений: %2 · участников: %3 · не учтено: %4")
            .arg(russian.toString(counter.total()), russian.toString(results.messages()),
                 russian.toString(results.participants()), russian.toString(results.rejected()));
    if (results.checkpointSize() > 0) {
        // What the count is pinned to: a photo of the board names the signed journal.
        content.figures +=
            QStringLiteral(" · запись: %1 · %2")
                .arg(russian.toString(results.checkpointSize()), results.checkpointRoot());
    }
    return content;
}

// At 1920×1080 the margin is 43, the title 129 and the footer 75, which leaves 1080 - 86 - 129 -
// 75 = 790 for the rows. Five rows get 158 each; two would get 395 but are held to 183. A row
// count of zero is divided as one.
BoardMetrics BoardMetrics::forSize(QSize size, int rowCount) {
    const int h = size.height();
    BoardMetrics m{};
    m.margin = std::max(4, int(std::min(size.width(), h) * 0.04));
    m.titleHeight = int(h * 0.12);
    m.titlePixels = int(h * 0.075);
    m.footerHeight = int(h * 0.07);
    m.footerPixels = int(h * 0.038);
    const int rowsArea = h - 2 * m.margin - m.titleHeight - m.footerHeight;
    // A few answers do not get giant rows; five fill the screen.
    m.rowHeight = std::min(rowsArea / std::max(1, rowCount), int(h * 0.17));
    m.answerPixels = int(m.rowHeight * 0.42);
    // Adding 19 rounds the twentieth up: 1080 gives 54 and 1081 gives 55. Taking the smaller value
    // keeps the floor from rising above the starting size when the rows are low.
    m.minAnswerPixels = std::min(m.answerPixels, (h + 19) / 20);
    m.barHeight = int(m.rowHeight * 0.3);
    return m;
}

void paintBoard(QPainter& painter, const QRect& rect, const BoardContent& content, BoardLook look) {
    const Palette& colours = look == BoardLook::Dark ? DarkPalette : LightPalette;
    const BoardMetrics m = BoardMetrics::forSize(rect.size(), int(content.rows.size()));
    // Paired with restore() at the end, so the caller's painter gets back its font, pen, brush and
    // hints.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Has to cover the whole rect, because the image made by renderBoard() starts with undefined
    // pixels.
    painter.fillRect(rect, colours.background);

    const QRect inner = rect.adjusted(m.margin, m.margin, -m.margin, -m.margin);
    QFont titleFont = boardFont(m.titlePixels, true);
    painter.setFont(titleFont);
    painter.setPen(colours.text);
    const QRect titleRect(inner.left(), inner.top(), inner.width(), m.titleHeight);
    painter.drawText(
        titleRect, Qt::AlignHCenter | Qt::AlignVCenter,
        painter.fontMetrics().elidedText(content.name, Qt::ElideRight, titleRect.width()));

    const QFont answerFont = boardFont(m.answerPixels, false);
    const QFont figureFont = boardFont(m.answerPixels, true);
    const int textLine = int(m.answerPixels * 1.3);
    int top = inner.top() + m.titleHeight;
    for (int i = 0; i < content.rows.size(); ++i) {
        const BoardContent::Row& row = content.rows[i];
        // The figure is measured first, in its own bold font, since the answer gets only the width
        // that is left.
        painter.setFont(figureFont);
        const int figureWidth = painter.fontMetrics().horizontalAdvance(row.figure);
        painter.setPen(colours.text);
        // QRect::right() is left + width - 1, so the extra pixel puts this right edge exactly on
        // that of inner.
        const QRect figureRect(inner.right() - figureWidth, top, figureWidth + 1, textLine);
        painter.drawText(figureRect, Qt::AlignRight | Qt::AlignVCenter, row.figure);

        // One type size is kept free between the answer and the figure. On a narrow board the
        // result can be negative, hence the max() below.
        const int answerWidth = inner.width() - figureWidth - m.answerPixels;
        const QRect answerRect(inner.left(), top, std::max(0, answerWidth), textLine);
        QFont fitted = answerFont;
        // Shrinks the type two pixels at a time until the answer fits or the floor is reached:
        // from 66 with a floor of 54 it tries 64, 62 and so on. The body changes the counter, and
        // max() there stops a step from passing the floor. An answer still too wide is cut with an
        // ellipsis when drawn.
        for (int pixels = m.answerPixels;
             pixels > m.minAnswerPixels &&
             QFontMetrics(fitted).horizontalAdvance(row.answer) > answerRect.width();) {
            pixels = std::max(m.minAnswerPixels, pixels - 2);
            fitted.setPixelSize(pixels);
        }
        painter.setFont(fitted);
        painter.drawText(
            answerRect, Qt::AlignLeft | Qt::AlignVCenter,
            painter.fontMetrics().elidedText(row.answer, Qt::ElideRight, answerRect.width()));

        const QRectF track(inner.left(), top + textLine + m.rowHeight * 0.04, inner.width(),
                           m.barHeight);
        const double radius = m.barHeight / 4.0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.track);
        painter.drawRoundedRect(track, radius, radius);
        const double fraction = std::clamp(row.fraction, 0.0, 1.0);
        if (fraction > 0) {
            QRectF bar = track;
            // A bar narrower than two radii has no room for its round corners, so a tiny share is
            // widened to that: a bar height of 48 gives a radius of 12 and at least 24 pixels. A
            // fraction of zero draws no bar, only the track.
            bar.setWidth(std::max(track.width() * fraction, 2 * radius));
            painter.setBrush(colours.bars[i % PointCount]);
            painter.drawRoundedRect(bar, radius, radius);
        }
        top += m.rowHeight;
    }

    painter.setFont(boardFont(m.footerPixels, false));
    painter.setPen(colours.secondary);
    const QRect footer(inner.left(), inner.bottom() - m.footerHeight, inner.width(),
                       m.footerHeight);
    painter.drawText(
        footer, Qt::AlignHCenter | Qt::AlignBottom,
        painter.fontMetrics().elidedText(content.figures, Qt::ElideRight, footer.width()));
    painter.restore();
}

QImage renderBoard(const BoardContent& content, QSize size, BoardLook look) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    paintBoard(painter, QRect(QPoint(0, 0), size), content, look);
    return image;
}

namespace {

// Returning nullptr leaves the object to Qt's other accessibility factories, so other widgets keep
// their usual interfaces.
QAccessibleInterface* boardAccessible(const QString& className, QObject* object) {
    auto* board = qobject_cast<ResultsBoard*>(object);
    return className == QLatin1String("ResultsBoard") && board != nullptr
               ? new QAccessibleWidget(board, QAccessible::Window)
               : nullptr;
}

} // namespace

ResultsBoard::ResultsBoard(VotingResults* results, QWidget* parent)
    : QWidget(parent, Qt::Window), m_results(results) {
    setObjectName(QStringLiteral("ResultsBoard"));
    setWindowTitle(QStringLiteral("Табло"));
    // Said as a window of its own with its title; the plain widget's role is a filler.
    QAccessible::installFactory(boardAccessible);
    setMinimumSize(320, 180);
    resize(960, 540);
    // Qt then does not erase the background before a paint, which relies on paintBoard() filling
    // the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);

    auto* fullScreen = new QAction(QStringLiteral("Во весь экран"), this);
    fullScreen->setObjectName(QStringLiteral("boardFullScreen"));
    fullScreen->setShortcut(Qt::Key_F11);
    connect(fullScreen, &QAction::triggered, this, &ResultsBoard::toggleFullScreen);
    // This must stay the first action added, because contextMenuEvent() takes actions().first()
    // for its full screen entry.
    addAction(fullScreen);
    auto* leave = new QAction(this);
    leave->setShortcut(Qt::Key_Escape);
    connect(leave, &QAction::triggered, this, [this] {
        // Without this test Esc in an ordinary window would switch full screen on.
        if (isFullScreen()) {
            toggleFullScreen();
        }
    });
    addAction(leave);
    if (m_results) {
        // update() only schedules a paint, so a burst of changes is merged into fewer repaints.
        connect(m_results, &VotingResults::changed, this, qOverload<>(&QWidget::update));
    }
}

void ResultsBoard::setMode(int mode) {
    m_mode = mode;
    update();
}

void ResultsBoard::setLook(BoardLook look) {
    m_look = look;
    update();
}

void ResultsBoard::toggleFullScreen() {
    if (isFullScreen()) {
        showNormal();
    } else {
        showFullScreen();
    }
}

void ResultsBoard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The QPointer becomes null once the results are destroyed; the board then paints its
    // background with no name or rows.
    const BoardContent content =
        m_results ? BoardContent::from(*m_results, m_mode) : BoardContent{};
    paintBoard(painter, rect(), content, m_look);
}

void ResultsBoard::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* values = menu.addAction(QStringLiteral("Значения"));
    QAction* percentages = menu.addAction(QStringLiteral("Проценты"));
    values->setCheckable(true);
    percentages->setCheckable(true);
    // A mode other than Percentages ticks the values entry, matching the choice made in
    // BoardContent::from().
    values->setChecked(m_mode != ResultsLayout::Percentages);
    percentages->setChecked(m_mode == ResultsLayout::Percentages);
    menu.addSeparator();
    QAction* dark = menu.addAction(QStringLiteral("Темное оформление"));
    QAction* light = menu.addAction(QStringLiteral("Светлое оформление"));
    dark->setCheckable(true);
    light->setCheckable(true);
    dark->setChecked(m_look == BoardLook::Dark);
    light->setChecked(m_look == BoardLook::Light);
    menu.addSeparator();
    menu.addAction(actions().first());
    // The full screen action runs its own slot when chosen, so it has no branch below. Closing the
    // menu without a choice gives nullptr, which matches none of them either.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == values) {
        setMode(ResultsLayout::Values);
    } else if (chosen == percentages) {
        setMode(ResultsLayout::Percentages);
    } else if (chosen == dark) {
        setLook(BoardLook::Dark);
    } else if (chosen == light) {
        setLook(BoardLook::Light);
    }
}

QByteArray boardPicture(const VotingResults& results, int mode, BoardLook look) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A failed save may have written part of the picture already, so an empty array is returned
    // instead of png.
    if (!renderBoard(BoardContent::from(results, mode), ExportBoardSize, look)
             .save(&buffer, "PNG")) {
        return {};
    }
    return png;
}
