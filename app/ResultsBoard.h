#pragma once

#include "voting/VotingResults.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

class QPainter;

// What the results board shows, taken from the results of the run.
struct BoardContent {
    struct Row {
        QString answer;
        QString figure;  // the count or the percentage, as shown
        double fraction; // of a full bar, 0..1
    };
    QString name;
    QList<Row> rows;
    QString figures; // messages, participants, not counted

    // Mode as the main window's: percentages for ResultsLayout::Percentages, values otherwise.
    static BoardContent from(const VotingResults& results, int mode);
};

enum class BoardLook { Dark, Light };

// Sizes on the board, all from the size it is drawn at: text grows with the window.
struct BoardMetrics {
    int margin;
    int titleHeight;
    int titlePixels;
    int footerHeight;
    int footerPixels;
    int rowHeight;
    int answerPixels; // the answers' and the figures' type
    // A long answer's type shrinks to this before it is cut: a twentieth of the height.
    int minAnswerPixels;
    int barHeight;

    static BoardMetrics forSize(QSize size, int rowCount);
};

// Draws the board into rect.
void paintBoard(QPainter& painter, const QRect& rect, const BoardContent& content, BoardLook look);
QImage renderBoard(const BoardContent& content, QSize size, BoardLook look);

// The results board for a projector or a second screen: the voting's name, the answers with
// their counts or percentages and bars, drawn live from the results. F11 toggles full screen
// on the screen the window is on, Esc leaves it.
class ResultsBoard : public QWidget {
    Q_OBJECT
public:
    explicit ResultsBoard(VotingResults* results, QWidget* parent = nullptr);

    void setMode(int mode);
    int mode() const { return m_mode; }
    void setLook(BoardLook look);
    BoardLook look() const { return m_look; }
    void toggleFullScreen();

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QPointer<VotingResults> m_results;
    int m_mode = 1;
    BoardLook m_look = BoardLook::Dark;
};

// Board sizes of the exported picture.
inline constexpr QSize ExportBoardSize{1920, 1080};

// The board of the results as the export writes it: a PNG of 1920×1080; empty when it could
// not be drawn.
QByteArray boardPicture(const VotingResults& results, int mode, BoardLook look);
