/*
 * Keeps one link per phone: a worker, the thread it lives on, and a view of what the worker last
 * reported. Commands travel down as queued calls, which a worker runs in the order they were
 * posted; reports come back through the handlers set up in wire(), which update the view on the
 * pool's own thread and re-emit the event with the phone's number. The views and the aside flags
 * therefore need no lock, as only the pool's thread touches them. create() has to run before any
 * command can reach a phone, and stop() ends the threads and empties the pool.
 */
#include "intake/PhonePool.h"

#include "intake/PhoneSender.h"

#include <QCoreApplication>
#include <QThread>

PhonePool::PhonePool(QObject* parent) : QObject(parent) {}

PhonePool::~PhonePool() {
    stop();
}

// Adds to the phones already in the pool rather than replacing them. The order inside the loop
// matters: the worker is configured and wired up before its thread starts, so direct calls on it
// cannot race with its own work.
void PhonePool::create(const QList<PhoneSettings>& phones) {
    for (const PhoneSettings& settings : phones) {
        auto link = std::make_unique<Link>();
        link->view.number = settings.number;
        link->view.device = settings.deviceName();
        // The pool is the thread object's parent, so the object outlives stop() and goes with the
        // pool; stop() only waits for the thread to end.
        link->thread = new QThread(this);
        link->thread->setObjectName(QStringLiteral("phone %1").arg(settings.number));
        // Made without a parent, because Qt refuses to move an object that has one to another
        // thread. Its timers and its MobilePhone are its children and move along with it.
        link->worker = new PhoneWorker;
        link->worker->setOrigin(QString::number(settings.number));
        link->worker->moveToThread(link->thread);
        m_phones.push_back(std::move(link));
        // The link was just appended, so its index is size() - 1: the first phone gets 0, the
        // second 1.
        wire(size() - 1);
        m_phones.back()->thread->start();
    }
}

// The handlers name the pool as their context object, so a signal emitted on the worker's thread
// is queued and the handler runs on the pool's thread. They capture the index and look the view up
// anew each time instead of holding a reference, since the link may be gone by the time the event
// is delivered. The view is updated before anything is emitted, so a listener that reads
// phone(index) sees the new value.
void PhonePool::wire(int index) {
    Link& link = *m_phones[size_t(index)];
    PhoneWorker* worker = link.worker;
    const int number = link.view.number;
    connect(worker, &PhoneWorker::stateChanged, this,
            [this, index, number](PhoneWorker::State state) {
                Phone* view = phoneAt(index);
                if (view == nullptr) {
                    return;
                }
                view->state = state;
                changed(index);
                emit stateChanged(number, state);
            });
    connect(worker, &PhoneWorker::statusShown, this,
            [this, number](const QString& text) { emit statusShown(number, text); });
    connect(worker, &PhoneWorker::batteryShown, this, [this, index, number](int level) {
        Phone* view = phoneAt(index);
        if (view == nullptr) {
            return;
        }
        view->battery = level;
        changed(index);
        emit batteryShown(number, level);
    });
    connect(worker, &PhoneWorker::signalShown, this, [this, index, number](int level) {
        Phone* view = phoneAt(index);
        if (view == nullptr) {
            return;
        }
        view->signal = level;
        changed(index);
        emit signalShown(number, level);
    });
    connect(worker, &PhoneWorker::modelShown, this, [this, index, number](const QString& model) {
        Phone* view = phoneAt(index);
        if (view == nullptr) {
            return;
        }
        view->model = model;
        changed(index);
        emit modelShown(number, model);
    });
    connect(worker, &PhoneWorker::failureChanged, this, [this, index](const QString& failure) {
        Phone* view = phoneAt(index);
        if (view == nullptr) {
            return;
        }
        view->failure = failure;
        changed(index);
    });
    connect(worker, &PhoneWorker::connectionChecked, this, [this, index, number](bool connected) {
        // Settles an attempt the worker refused, which reports no state of its own.
        Phone* view = phoneAt(index);
        if (view == nullptr) {
            return;
        }
        // Only a view still waiting is settled; a state that the worker has reported since then is
        // left as it is.
        if (!connected && view->state == PhoneWorker::State::Connecting) {
            view->state = PhoneWorker::State::NotConnected;
            changed(index);
        }
        emit connectionChecked(number, connected);
    });
    connect(worker, &PhoneWorker::pollDone, this,
            [this, number](const QStringList& texts, int) { emit pollDone(number, texts); });
    connect(worker, &PhoneWorker::messageJournalled, this, [this, index, number] {
        Phone* view = phoneAt(index);
        if (view == nullptr) {
            return;
        }
        ++view->taken;
        changed(index);
        emit messageJournalled(number);
    });
    connect(worker, &PhoneWorker::connectionFailed, this,
            [this, number](const QString& reason) { emit connectionFailed(number, reason); });
    connect(worker, &PhoneWorker::portSetupFailed, this,
            [this, number](const QString& message) { emit portSetupFailed(number, message); });
    connect(worker, &PhoneWorker::logWriteFailed, this,
            [this, number](const QString& reason) { emit logWriteFailed(number, reason); });
    connect(worker, &PhoneWorker::storageChanged, this,
            [this, index, number](const QString& memory, int, int, bool full, const QString& text) {
                Phone* view = phoneAt(index);
                if (view == nullptr) {
                    return;
                }
                // The notice and the full mark are kept apart: a nearly full memory has a text but
                // is not in fullMemories, while an empty text takes its notice away. Inserting
                // again under the same memory name replaces the older text.
                if (text.isEmpty()) {
                    view->storage.remove(memory);
                } else {
                    view->storage.insert(memory, text);
                }
                if (full) {
                    view->fullMemories.insert(memory);
                } else {
                    view->fullMemories.remove(memory);
                }
                changed(index);
                emit storageWarning(number, memory, text, full);
            });
    connect(worker, &PhoneWorker::sendEnded, this,
            [this, index, number](const QString& replyId, int result, const QString& detail) {
                Phone* view = phoneAt(index);
                if (view == nullptr) {
                    return;
                }
                // The result travels as a plain int. Anything but Sent raises sendFailed, so
                // Unknown and NotJournalled count there as well as Failed.
                if (result == int(PhoneSender::Step::Result::Sent)) {
                    ++view->sent;
                } else {
                    ++view->sendFailed;
                }
                changed(index);
                emit sendEnded(number, replyId, result, detail);
            });
    connect(worker, &PhoneWorker::deviceChanged, this, [this, index](const QString& device) {
        Phone* view = phoneAt(index);
        if (view == nullptr) {
            return;
        }
        view->device = device;
        changed(index);
    });
}

PhonePool::Phone* PhonePool::phoneAt(int index) {
    // A worker's report queued before stop() arrives after its phone has left the pool.
    return index >= 0 && size_t(index) < m_phones.size() ? &m_phones[size_t(index)]->view : nullptr;
}

void PhonePool::changed(int index) {
    emit phoneChanged(index);
}

// Matches the settings to the pool's phones by number, not by position. Settings whose number is
// not in the pool have no effect, and pool phones that the list does not name keep their state and
// their aside flag.
void PhonePool::connectAll(const QList<PhoneSettings>& phones, const CoderSettings& coder) {
    for (const PhoneSettings& settings : phones) {
        for (int index = 0; index < size(); ++index) {
            Link& link = *m_phones[size_t(index)];
            if (link.view.number != settings.number) {
                continue;
            }
            // Named again by the settings: used again.
            link.aside = false;
            // The voting flag is read straight from the worker, which is possible from this thread
            // because it is atomic. A phone that is merely Connected is not skipped: it is asked
            // to connect again with the new settings.
            if (link.view.state == PhoneWorker::State::Connecting ||
                link.view.state == PhoneWorker::State::Polling || link.worker->isVotingRunning()) {
                continue;
            }
            // Connecting from the moment it is asked for, so that a start clicked before the
            // worker takes it up waits for the outcome.
            link.view.state = PhoneWorker::State::Connecting;
            link.view.device = settings.deviceName();
            changed(index);
            // The lambda holds its own copies of the settings and the coder settings, as the
            // caller's may be gone when the worker gets to it.
            PhoneWorker* worker = link.worker;
            QMetaObject::invokeMethod(
                worker, [worker, settings, coder] { worker->connectPhone(settings, coder); });
        }
    }
}

// Only marks the phone: its port is not closed and a running voting goes on until endVoting().
// From here on send() and startVoting() pass it over, until connectAll() names it again.
void PhonePool::setAside(int number) {
    for (const auto& link : m_phones) {
        if (link->view.number == number) {
            link->aside = true;
        }
    }
}

// Phones set aside get this too, so they are ready to send should the settings name them again.
void PhonePool::enableSending(int validity) {
    for (const auto& link : m_phones) {
        PhoneWorker* worker = link->worker;
        QMetaObject::invokeMethod(worker, [worker, validity] { worker->enableSending(validity); });
    }
}

// True means that the message was handed to the worker's queue, not that it was sent; the outcome
// comes later through sendEnded. A phone set aside counts as absent and gives false.
bool PhonePool::send(int number, const ReplySms& sms) {
    for (const auto& link : m_phones) {
        if (link->view.number == number && !link->aside) {
            PhoneWorker* worker = link->worker;
            QMetaObject::invokeMethod(worker, [worker, sms] { worker->sendMessage(sms); });
            return true;
        }
    }
    return false;
}

void PhonePool::startVoting(const QString& votingName) {
    for (const auto& link : m_phones) {
        if (link->aside) {
            continue;
        }
        PhoneWorker* worker = link->worker;
        QMetaObject::invokeMethod(worker,
                                  [worker, votingName] { worker->startVoting(votingName); });
    }
}

// Unlike startVoting(), this includes phones set aside, so one that was set aside during a voting
// ends it too.
void PhonePool::endVoting() {
    for (const auto& link : m_phones) {
        PhoneWorker* worker = link->worker;
        QMetaObject::invokeMethod(worker, [worker] { worker->endVoting(); });
    }
}

// Blocks until each thread has ended. A second call finds an empty pool and has nothing to stop,
// so the destructor may follow an explicit stop().
void PhonePool::stop() {
    // Every phone is interrupted first, so that they all end at once rather than one by one.
    for (const auto& link : m_phones) {
        link->worker->interrupt();
    }
    for (const auto& link : m_phones) {
        PhoneWorker* worker = link->worker;
        // Closing runs on the worker's own thread, since Qt timers can only be stopped from the
        // thread they live in. quit() comes after it in the same call, so the event loop cannot
        // end before the port is closed.
        QMetaObject::invokeMethod(worker, [worker] {
            worker->closePhone();
            QThread::currentThread()->quit();
        });
    }
    for (const auto& link : m_phones) {
        link->thread->wait();
        // What the worker reported on its way out is of a phone that is no longer there.
        disconnect(link->worker, nullptr, this, nullptr);
        // Deleted from this thread, which Qt allows only because wait() has confirmed that the
        // worker's thread is finished.
        delete link->worker;
        link->worker = nullptr;
    }
    m_phones.clear();
    // Handlers that look up no view, such as those for statusShown and pollDone, would still emit
    // for a phone that has left, so reports already queued for the pool are dropped here.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

// Polling counts as well, because a phone leaves the Connected state while a poll runs although
// its line is still open.
bool PhonePool::anyConnected() const {
    for (const auto& link : m_phones) {
        if (link->view.state == PhoneWorker::State::Connected ||
            link->view.state == PhoneWorker::State::Polling) {
            return true;
        }
    }
    return false;
}

bool PhonePool::anyConnecting() const {
    for (const auto& link : m_phones) {
        if (link->view.state == PhoneWorker::State::Connecting) {
            return true;
        }
    }
    return false;
}

bool PhonePool::anyPolling() const {
    for (const auto& link : m_phones) {
        if (link->view.state == PhoneWorker::State::Polling ||
            link->view.state == PhoneWorker::State::Closing) {
            return true;
        }
    }
    return false;
}
