#pragma once

#include "intake/IntakePhone.h"

#include <functional>
#include <QMap>
#include <QSet>
#include <QStringList>

// A phone with two memories of PDUs that lists them as +CMGL does, with the echo. Tests
// damage a listing through `mangle`, make selections or deletions fail, and watch every call.
class FakeIntakePhone : public IntakePhone {
public:
    QMap<int, QMap<int, QString>> memory; // storage → index → PDU
    QSet<int> unselectable;
    QSet<QString> failingDeletes;
    // Reported done while the message stays: a late "OK" of an earlier command read as this one's.
    QSet<QString> unfinishedDeletes;
    std::function<QString(const QString&)> mangle;
    std::function<void(const QString&)> onDelete;
    QStringList calls;
    // The fast exchange: deletions from the memory selected last.
    bool lean = false;
    // Indexes whose deletion from the selected memory is refused once.
    QSet<int> refusedOnce;

    static int tpduLength(const QString& pdu) {
        return pdu.size() / 2 - 1 - pdu.left(2).toInt(nullptr, 16);
    }

    static QString listing(const QMap<int, QString>& stored) {
        QString text = QStringLiteral("AT+CMGL=4\r\r\n");
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            text += QStringLiteral("+CMGL: %1,1,,%2\r\n%3\r\n")
                        .arg(it.key())
                        .arg(tpduLength(it.value()))
                        .arg(it.value());
        }
        return text + QStringLiteral("\r\nOK\r\n");
    }

    void ChooseStorage(int Storage) override {
        calls << QStringLiteral("select %1").arg(Storage);
        if (unselectable.contains(Storage)) {
            m_error = QStringLiteral("No answer");
            return;
        }
        m_selected = Storage;
        m_error = QStringLiteral("OK");
    }

    void ReadAllMsg(int MsgType) override {
        calls << QStringLiteral("list %1").arg(MsgType);
        m_answer = listing(memory.value(m_selected));
        if (mangle) {
            m_answer = mangle(m_answer);
        }
        m_error = QStringLiteral("OK");
    }

    QString Answer() const override { return m_answer; }
    QString Error() const override { return m_error; }

    bool DeleteMsg(const QString& MsgNumber) override {
        calls << QStringLiteral("delete ") + MsgNumber;
        if (onDelete) {
            onDelete(MsgNumber);
        }
        if (failingDeletes.contains(MsgNumber)) {
            m_error = QStringLiteral("Error");
            return false;
        }
        const int storage = MsgNumber.startsWith(u'1') ? 1 : 2;
        if (!unfinishedDeletes.contains(MsgNumber)) {
            memory[storage].remove(MsgNumber.mid(1).toInt());
        }
        m_error = QStringLiteral("OK");
        return true;
    }

    bool isLean() const override { return lean; }

    bool DeleteSelected(int index) override {
        calls << QStringLiteral("delete %1 from %2").arg(index).arg(m_selected);
        if (refusedOnce.remove(index)) {
            m_error = QStringLiteral("Error");
            return false;
        }
        memory[m_selected].remove(index);
        m_error = QStringLiteral("OK");
        return true;
    }

private:
    int m_selected = 1;
    QString m_answer;
    QString m_error;
};
