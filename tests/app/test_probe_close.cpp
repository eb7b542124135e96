#include "intake/PortProbe.h"
#include "tests/common/TempProgramFolder.h"
#include "tools/phone-sim/SimulatedPhone.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QProcess>

namespace {

// A program closed while the settings dialog probes a phone that does not answer ends at once,
// every time: the probe's dialogue is cut short rather than waited out.
TEST(ClosingDuringAProbe, EndsTheProgramBeforeTheProbeWouldHaveEnded) {
    SimulatedPhone sim;
    ASSERT_TRUE(sim.isRunning());
    ASSERT_TRUE(sim.setSilent(true));
    TempProgramFolder folder;

    PhoneSettings settings;
    settings.device = sim.device();
    settings.portSpeed = QStringLiteral("19200");
    QElapsedTimer probeTime;
    probeTime.start();
    const PortProbe::Result alone = PortProbe::run(settings);
    ASSERT_TRUE(alone.text.contains(QStringLiteral("не отвечает"))) << qPrintable(alone.text);
    const qint64 probeMs = probeTime.elapsed();

    for (int i = 0; i < 20; ++i) {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer closing;
        closing.start();
        program.start(QStringLiteral(QUORVEL_PROBE_CLOSE_DRIVER), {folder.path(), sim.device()});
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(program.waitForFinished(int(probeMs) * 3)) << "close " << i;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "close " << i;
        EXPECT_EQ(program.exitCode(), 0) << "close " << i;
        // The quit comes 100 ms after «Проверить»; waited out, the probe alone takes probeMs.
        EXPECT_LT(closing.elapsed(), probeMs) << "close " << i;
    }
}

} // namespace
