/*
 * Times SMScoder in both directions: decoding a PDU given as hex, and preparing a text for
 * sending. The BM_ functions only choose the input, while decode() and prepare() hold the timed
 * loops. Both create a Folder before the coder and use one coder for all iterations of a run, so
 * its construction is not measured.
 */
#include "files/ProgramFolder.h"
#include "sms/DeliverBuilder.h"
#include "sms/SMScoder.h"

#include <benchmark/benchmark.h>
#include <QTemporaryDir>

namespace {

const QDateTime Time(QDate(2024, 5, 9), QTime(12, 0), Qt::OffsetFromUTC, 3 * 3600);

// Settings are read from a folder of the benchmark's own, never from a real installation.
class Folder {
public:
    // A Folder must be declared before the coder: locals are destroyed in reverse order, so the
    // coder goes first and the override is changed after it.
    Folder() { ProgramFolder::setOverride(m_dir.path()); }
    // Runs before m_dir is destroyed, so the override no longer names the temporary directory when
    // that is removed.
    ~Folder() { ProgramFolder::setOverride(QString()); }

private:
    QTemporaryDir m_dir;
};

void decode(benchmark::State& state, const QString& pdu) {
    Folder folder;
    SMScoder coder;
    for (auto _ : state) {
        coder.setRawSMS(pdu);
        benchmark::DoNotOptimize(coder.PlainSMS());
    }
}

void BM_Decode7Bit(benchmark::State& state) {
    decode(state, DeliverBuilder::build("+79001234567", QString(160, u'x'), Time).value(0).hex);
}

void BM_DecodeUcs2(benchmark::State& state) {
    // 70 characters are the most a single UCS2 message holds, as 160 are for the 7-bit alphabet.
    decode(
        state,
        DeliverBuilder::build("+79001234567", QStringLiteral("Ж").repeated(70), Time).value(0).hex);
}

void BM_DecodeConcatenatedPart(benchmark::State& state) {
    // 300 characters exceed one 7-bit message, so the text is split; value(0) takes the first part
    // and the rest is not decoded.
    decode(state, DeliverBuilder::build("+79001234567", QString(300, u'x'), Time).value(0).hex);
}

void BM_DecodeStatusReport(benchmark::State& state) {
    decode(state, QStringLiteral("07919700000000F0063B0B919700000000F1"
                                 "8020320143152180203201531521"
                                 "00"));
}

void prepare(benchmark::State& state, const QString& text) {
    Folder folder;
    SMScoder coder;
    for (auto _ : state) {
        // PrepareSend gets a fresh copy each time, so whatever it does to its argument cannot
        // shorten or alter the next iteration's input.
        QString copy = text;
        benchmark::DoNotOptimize(coder.PrepareSend(QStringLiteral("+79001234567"), copy,
                                                   QStringLiteral("+79000000000"), 170));
    }
}

void BM_PrepareSendShort(benchmark::State& state) {
    prepare(state, QStringLiteral("Голосую за 3"));
}

void BM_PrepareSendLong7Bit(benchmark::State& state) {
    prepare(state, QString(1000, u'x'));
}

void BM_PrepareSendLongUcs2(benchmark::State& state) {
    prepare(state, QStringLiteral("Ж").repeated(500));
}

} // namespace

BENCHMARK(BM_Decode7Bit);
BENCHMARK(BM_DecodeUcs2);
BENCHMARK(BM_DecodeConcatenatedPart);
BENCHMARK(BM_DecodeStatusReport);
BENCHMARK(BM_PrepareSendShort);
BENCHMARK(BM_PrepareSendLong7Bit);
BENCHMARK(BM_PrepareSendLongUcs2);

BENCHMARK_MAIN();
