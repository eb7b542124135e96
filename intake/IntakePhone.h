#pragma once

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
};
