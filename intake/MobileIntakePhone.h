/*
 * Forwards the intake's phone commands to a MobilePhone, adapting arguments and results where the
 * two interfaces differ.
 */
#pragma once

#include "intake/IntakePhone.h"
#include "phone/MobilePhone.h"

// The real phone behind the intake's interface.
class MobileIntakePhone final : public IntakePhone {
public:
    // Only a reference is kept: the MobilePhone must outlive this adapter.
    explicit MobileIntakePhone(MobilePhone& phone) : m_phone(phone) {}

    void ChooseStorage(int Storage) override { m_phone.ChooseStorage(Storage); }
    void ReadAllMsg(int MsgType) override { m_phone.ReadAllMsg(MsgType); }
    QString Answer() const override { return m_phone.Answer(); }
    QString Error() const override { return m_phone.Error(); }
    bool DeleteMsg(const QString& MsgNumber) override { return m_phone.DeleteMsg(MsgNumber); }
    bool isLean() const override { return m_phone.exchange() == ExchangeMode::Fast; }
    bool DeleteSelected(int index) override { return m_phone.DeleteSelected(index); }
    void ChooseMemory(int storage) override {
        // The storage code becomes a memory name, passed as a list of one.
        m_phone.SelectMemories({AtReadings::memoryName(storage)});
    }
    QPair<int, int> SelectedFill() const override {
        const auto fill = m_phone.SelectedFill();
        // A missing fill becomes -1 and -1, the interface's mark for not known.
        return fill ? QPair<int, int>{fill->used, fill->total} : QPair<int, int>{-1, -1};
    }
    // The index is narrowed to 16 bits, so it must not exceed 32767.
    void ReadMessage(int index) override { m_phone.ReadMessage(qint16(index)); }
    QString LastFinal() const override { return m_phone.LastFinal(); }

private:
    MobilePhone& m_phone;
};
