#include "DeliverBuilder.h"

// Placeholder until the codec lands.
namespace DeliverBuilder {
QList<Pdu> build(const QString&, const QString&, const QDateTime&, const QString&) {
    return {};
}
} // namespace DeliverBuilder
