#pragma once

#include "voting/VoteCounter.h"

#include <array>
#include <QWidget>

class BatteryGauge;
class PhonePool;
class QProgressBar;
class QLabel;
class QRadioButton;
class SignalBars;
class VotingResults;

// The main window's client area: the voting's name (or the phone's model), five rows of an
// answer with its count and bar, the total and the run's figures, the display modes, the status
// bar and the first phone's battery and signal. It only shows what it is given.
//
// Controls that come in rows carry their index after an underscore in their objectName:
// answerName_2 is the name of the answer in row 2, displayMode_1 the first display mode.
class MainWindowPanel : public QWidget {
    Q_OBJECT
public:
    explicit MainWindowPanel(QWidget* parent = nullptr);

    // The rows of the voting just opened, its shown points from the top; the name on top.
    void showVoting(const VotingResults& results);
    // No voting: the window looks as it did at start.
    void clearVoting();
    // The counts of the run into the rows, then the bars and the figures.
    void showCounts(const VotingResults& results);
    // The bars and the total in values or percentages (ResultsLayout's modes).
    void ShowResults(const VotingResults& results, int mode);
    // Percentages when the second display mode is selected, values otherwise.
    int displayMode() const;

    void showStatus(const QString& text);
    // How much of the journal a voting being opened has read, in percent; -1 hides it.
    void showProgress(int percent);
    // The status text in red, for what needs the operator now (a phone's memory full).
    void setStatusAlarm(bool alarm);
    // The phone's model where the voting's name goes, while no voting is open.
    void showModel(const QString& model);
    void ShowBatteryLevel(qint16 level);
    void ShowAntennaLevel(qint16 level);
    // The battery, the signal and the model of one phone of the pool, as it reports them.
    void followPhone(const PhonePool& phones, int number);
    // Nothing on screen may stand for a phone that is not there.
    void clearPhone(bool votingOpen);

signals:
    void displayModeClicked(int mode);

private:
    void fitVotingName();

    QLabel* votingName = nullptr;
    std::array<QLabel*, PointCount> answerName{};
    std::array<QLabel*, PointCount> answerCount{};
    std::array<QLabel*, PointCount> barFrame{};
    std::array<QLabel*, PointCount> answerBar{};
    QLabel* webAddress = nullptr;
    QLabel* totalCaption = nullptr;
    QLabel* totalCount = nullptr;
    std::array<QRadioButton*, 3> displayModeButton{}; // indices 1 (values) and 2 (percentages)
    // Messages, participants and messages not counted, below the total.
    QLabel* runFigures = nullptr;
    QLabel* statusBar = nullptr;
    // The last signed checkpoint, at the status bar's right end.
    QLabel* checkpoint = nullptr;
    QProgressBar* openProgress = nullptr;
    QLabel* batteryValue = nullptr;
    BatteryGauge* batteryGauge = nullptr;
    SignalBars* signalBars = nullptr;
    // The point shown in each row (the row's tag), -1 for an empty row.
    std::array<int, PointCount> m_rowPoint;
};
