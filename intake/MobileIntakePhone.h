#pragma once

#include "intake/IntakePhone.h"
#include "phone/MobilePhone.h"

// The real phone behind the intake's interface.
class MobileIntakePhone final : public IntakePhone {
public:
    explicit MobileIntakePhone(MobilePhone& phone) : m_phone(phone) {}

    void ChooseStorage(int Storage) override { m_phone.ChooseStorage(Storage); }
    void ReadAllMsg(int MsgType) override { m_phone.ReadAllMsg(MsgType); }
    QString Answer() const override { return m_phone.Answer(); }
    QString Error() const override { return m_phone.Error(); }
    bool DeleteMsg(const QString& MsgNumber) override { return m_phone.DeleteMsg(MsgNumber); }
    bool isLean() const override { return m_phone.exchange() == ExchangeMode::Fast; }
    bool DeleteSelected(int index) override { return m_phone.DeleteSelected(index); }

private:
    MobilePhone& m_phone;
};
