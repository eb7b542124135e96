#pragma once

#include <QPair>
#include <QString>

// The phone commands that taking messages in needs. The window adapts its MobilePhone to this
// (MobileIntakePhone); tests hand in a scripted phone.
class IntakePhone {
public:
    virtual ~IntakePhone() = default;

    virtual void ChooseStorage(int Storage) = 0;
    virtual void ReadAllMsg(int MsgType) = 0;
    virtual QString Answer() const = 0;
    // "OK", "Error" or "No answer": the status of the last command.
    virtual QString Error() const = 0;
    virtual bool DeleteMsg(const QString& MsgNumber) = 0;
    // A phone on the fast exchange: each memory is selected once a poll, its messages are
    // deleted from it as it stands (DeleteSelected), and the status texts need no pauses.
    virtual bool isLean() const { return false; }
    // Deletes index from the memory selected last; false when refused or unanswered.
    virtual bool DeleteSelected(int index) {
        (void)index;
        return false;
    }
    // Selects a memory by its storage code for listing and deleting (the lean poll); any code
    // of AtReadings::memoryName, the status reports' memory too.
    virtual void ChooseMemory(int storage) { ChooseStorage(storage); }
    // Used and total of the memory the last selection chose; -1 when not known.
    virtual QPair<int, int> SelectedFill() const { return {-1, -1}; }
    // AT+CMGR: one message of the selected memory, into Answer().
    virtual void ReadMessage(int index) { (void)index; }
    // The final result line of the last command ("+CMS ERROR: 302"), "" when not known.
    virtual QString LastFinal() const { return {}; }
};
