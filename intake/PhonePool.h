#pragma once

#include "files/CoderSettings.h"
#include "intake/PhoneWorker.h"
#include "phone/PhoneSettings.h"

#include <memory>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

class QThread;

// The program's phones, each driven by its PhoneWorker on a thread of its own, and what each
// last reported. Lives on the window's thread: commands go out to every worker as queued calls,
// and the workers' events come back tagged with their phone's number (1 for [Phone], n for
// [Phone<n>]). A phone that fails never holds up the others.
class PhonePool : public QObject {
    Q_OBJECT
public:
    // What the list of phones shows of one phone.
    struct Phone {
        int number = 1;
        QString device;
        PhoneWorker::State state = PhoneWorker::State::NotConnected;
        QString model;
        int battery = -1; // -1: not known yet
        int signal = -1;
        int taken = 0;      // messages journalled since the program started
        int sent = 0;       // messages it sent since the program started
        int sendFailed = 0; // and those that failed (each try), or whose fate is unknown
        QString failure;
        // The storage notice of each memory that is nearly full or full ("SM" → text).
        QHash<QString, QString> storage;
        // The memories that are full: new messages are refused by the network meanwhile.
        QSet<QString> fullMemories;
    };

    explicit PhonePool(QObject* parent = nullptr);
    // Ends every phone as stop() does.
    ~PhonePool() override;

    // One worker and thread per phone, in the order given; the first is the main window's.
    void create(const QList<PhoneSettings>& phones);
    // Connects every phone of the list that is neither busy nor running a voting; a phone set
    // aside is used again once the list names it.
    void connectAll(const QList<PhoneSettings>& phones, const CoderSettings& coder);
    // The phone is no longer used: it is never connected or looked for again.
    void setAside(int number);
    void startVoting(const QString& votingName);
    void endVoting();
    // Interrupts whatever runs, closes every port and joins every thread (the window closing).
    void stop();
    // Every phone sends replies, with the validity period octet given.
    void enableSending(int validity);
    // A message to send by the phone of that number; false when there is no such phone.
    bool send(int number, const ReplySms& sms);

    int size() const { return int(m_phones.size()); }
    const Phone& phone(int index) const { return m_phones[size_t(index)]->view; }
    const PhoneWorker* worker(int index) const { return m_phones[size_t(index)]->worker; }
    bool anyConnected() const;
    bool anyConnecting() const;
    // A poll or the closing of a port runs on some phone.
    bool anyPolling() const;

signals:
    // The list's view of a phone changed.
    void phoneChanged(int index);
    void stateChanged(int number, PhoneWorker::State state);
    void statusShown(int number, const QString& text);
    void batteryShown(int number, int level);
    void signalShown(int number, int level);
    void modelShown(int number, const QString& model);
    void connectionChecked(int number, bool connected);
    // A connection attempt failed: the device and why (before connectionChecked).
    void connectionFailed(int number, const QString& reason);
    // A phone's worker journalled a message; its poll goes on.
    void messageJournalled(int number);
    void pollDone(int number, const QStringList& texts);
    void portSetupFailed(int number, const QString& message);
    void logWriteFailed(int number, const QString& reason);
    // A message memory of a phone became nearly full or full (text: the notice, for the status
    // line too; full: show it as a warning), or no longer is (text "").
    void storageWarning(int number, const QString& memory, const QString& text, bool full);
    // A message given to send() ended (PhoneSender::Step::Result as result).
    void sendEnded(int number, const QString& replyId, int result, const QString& detail);

private:
    struct Link {
        Phone view;
        QThread* thread = nullptr;
        // Lives on thread; deleted once the thread has ended.
        PhoneWorker* worker = nullptr;
        bool aside = false;
    };
    void wire(int index);
    void changed(int index);
    // The phone at index, or null once it has left the pool.
    Phone* phoneAt(int index);

    std::vector<std::unique_ptr<Link>> m_phones;
};
