#include "files/ProgramFolder.h"
#include "sms/SMScoder.h"

#include <cstddef>
#include <cstdint>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

// The first byte chooses how the rest reaches the decoder: as the hex of its bytes (so that the
// fuzzer works on the PDU's fields), or as text as a modem line might bring it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quorvel-fuzz-XXXXXX"));
    static const bool once = (ProgramFolder::setOverride(folder.path()), true);
    (void)once;
    if (size == 0) {
        return 0;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString row =
        (data[0] & 1) ? QString::fromLatin1(bytes.toHex()) : QString::fromLatin1(bytes);
    SMScoder coder;
    coder.setRawSMS(row);
    // Everything that can be read back is read, to touch what the decoding left.
    volatile qsizetype sink = coder.PlainSMS().size() + coder.LastDecoded().sender.size() +
                              coder.LastDecoded().error.size();
    (void)sink;
    return 0;
}
