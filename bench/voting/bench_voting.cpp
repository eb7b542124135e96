/*
 * Measures two costs of a voting on made-up messages: counting them by the rules, and painting the
 * results board. The messages depend only on their number, so every run works on the same input.
 * They are built before the timed loops, which hold just the counting or the painting. main() sets
 * up Qt without a display first, as painting text needs a running application.
 */
#include "app/ResultsBoard.h"
#include "voting/RuleCounter.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QPainter>
#include <QTimeZone>
#include <vector>

namespace {

// A fixed start with a fixed offset of three hours, so the results do not depend on the clock or
// the machine's time zone.
const QDateTime T0(QDate(2026, 3, 1), QTime(10, 0), QTimeZone(3 * 3600));

const std::array<QString, PointCount> Answers{
    QStringLiteral("Да,Da,Ага,Yes,Согласен"), QStringLiteral("Нет,Net,Никогда,No"),
    QStringLiteral("Не знаю,Ne znau,Может быть"), QString(), QStringLiteral("Против всех,")};

// Senders repeat after 200,000: a million messages give each number five, 100,000 give no repeats
// at all. As 200,000 is a multiple of the five texts, a number sends the same text each time. A
// hundred messages share each second, so message 250 is taken at T0 + 2 s and was at the service
// centre at T0.
std::vector<TakenMessage> messages(int n) {
    const QStringList texts{QStringLiteral("да"), QStringLiteral("Нет-3"),
                            QStringLiteral("может быть"), QStringLiteral("Голосую за да"),
                            QStringLiteral("против всех.")};
    std::vector<TakenMessage> all;
    all.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        TakenMessage m;
        m.sender = QStringLiteral("+7900%1").arg(i % 200000, 7, 10, QChar(u'0'));
        m.identity = QString::number(i, 16);
        m.takenAt = T0.addSecs(i / 100);
        m.serviceCentreTime = T0.addSecs(i / 100 - 2);
        m.text = texts[i % texts.size()];
        all.push_back(m);
    }
    return all;
}

// Messages a second the counter takes by a voting's rules: every rule on, a number's votes
// counted by the rule the second argument names (1 one vote, 2 the last vote, 3 up to three
// votes per number). Of the million, each number writes in five times.
void BM_CountByRules(benchmark::State& state) {
    const auto all = messages(int(state.range(0)));
    VotingRules rules{true, true, true};
    // Indexed by the benchmark's second argument; the limit of 3 below is passed for each of them.
    const std::array<VotingRules::PerNumber, 4> perNumber{
        VotingRules::PerNumber::Every, VotingRules::PerNumber::First, VotingRules::PerNumber::Last,
        VotingRules::PerNumber::UpTo};
    rules.setPerNumber(perNumber[size_t(state.range(1))], 3);
    for (auto _ : state) {
        // A new counter each time, since one kept over would already know every number and message
        // from the round before.
        RuleCounter counter;
        counter.setAnswers(Answers);
        counter.setRules(rules);
        counter.begin(T0);
        for (const TakenMessage& m : all) {
            benchmark::DoNotOptimize(counter.count(m));
        }
        benchmark::DoNotOptimize(counter.total());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CountByRules)
    ->ArgsProduct({{100000, 1000000}, {1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

// One redraw of the board at projector size: what ten redraws a second cost.
void BM_DrawBoard(benchmark::State& state) {
    VotingResults results;
    results.setVoting(QStringLiteral("Лучший проект года по версии зрителей"), Answers,
                      VotingRules{});
    for (const TakenMessage& m : messages(1000)) {
        results.add(m);
    }
    // A 16:9 picture: 1280 gives 720 lines, 1920 gives 1080.
    const QSize size(int(state.range(0)), int(state.range(0)) * 9 / 16);
    QImage image(size, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        // The content is made anew from the results inside the loop, so its cost is part of a
        // redraw.
        paintBoard(painter, image.rect(), BoardContent::from(results, 1), BoardLook::Dark);
    }
}
BENCHMARK(BM_DrawBoard)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform when constructed. A value set by the
    // caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
