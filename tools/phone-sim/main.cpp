/*
 * Turns the command line into Simulator::Options, then starts the simulated modem on its
 * pseudo-terminal and hands control to its run loop. Options are read from left to right into one
 * struct, numbers going through a shared range check, and the struct must be complete before the
 * Simulator is built from it. After that the order matters: open the line, run the messages file,
 * print the device path, run. The exit status is 2 for a wrong command line, 1 when no
 * pseudo-terminal can be opened, and otherwise what run() returns.
 */
#include "tools/phone-sim/Simulator.h"

#include <csignal>
#include <cstdio>
#include <QStringList>
#include <random>

namespace {

// A raw string, so the backslash escapes it explains (\r, \xHH) reach the user as typed. It is
// also the reference for the control commands, so a change to a command or a default has to be
// made here too.
const char* const helpText = R"(Usage: quorvel-phone-sim [OPTION]...
A simulated GSM modem on a pseudo-terminal, for trying Quorvel without a phone and for its
tests. The first line it prints is the device to use, e.g. /dev/pts/7; put it into the key
Device of section [Phone] of Quorvel.ini and connect. The modem runs until it is stopped
(Ctrl-C, the control command quit, or the end of its input with --exit-on-eof).

Options:
  --messages FILE     run the control lines of FILE at start, e.g. to fill the memories:
                        add ME +79001234567 да
                        addpdu SM 07919710000000F0040B919700214365F70000...
                      (one command a line, # starts a comment; UTF-8 or Windows-1251)
  --pace MS           wait MS milliseconds before each answer (the echo comes at once)
  --speed BAUD        line speed: send at most BAUD/10 bytes a second (default: no limit);
                      nothing is ever dropped, the rest waits in the output queue
  --echo on|off       the modem's command echo at start (default on; ATZ turns it on)
  --record FILE       append every command line received to FILE (escaped as below)
  --receive N         receive N new messages a minute, with texts taken at random from
  --answers A,B,...   the comma-separated answers, from random senders, into
  --receive-memory M  memory M (ME, SM, MT, TL, or both: ME and SM in turn; default ME)
  --seed N            seed of the random senders, texts and noise
  --link PATH         also make PATH a symbolic link to the device; it goes when the line
                      drops and comes back with it (as /dev/serial/by-id does)
  --network-retry MS  how often the network tries again a message that found the memory for
                      new messages full (default 2000)
  --exit-on-eof       stop when the control input ends (how the tests run it)
  --help              show this text
  --version           show the version

The modem (PDU mode, V.250 answers: CR LF before and after each line):
  AT  ATZ  ATE0  ATE1  ATH  ATD<number>;  AT+CMGF=0  AT+CMGF?
  AT+CPMS="ME"|"SM"|"MT"|"TL"[,...]  AT+CPMS?
  AT+CMGL=<stat> (0 unread, 1 read, 2 unsent, 3 sent, 4 all): for each message a line
      +CMGL: <index>,<stat>,,<length>  and the PDU with its service-centre block
  AT+CMGR=<index>  AT+CMGD=<index>[,<flag>]
  AT+CMGS=<length>  answers "> ", then takes the PDU up to Ctrl-Z (Esc cancels)
  AT+CSQ  AT+CBC  AT+CGMI  AT+CGMM  AT+CGMR  AT+CGSN  AT+CSCA?  AT+CSCA=...  AT+CPAS
  AT+CPMS=?  AT+CPMS="M1","M2","M3" (M3: where new messages go)  AT+CPIN?  AT+CPIN="PIN"
  anything else: ERROR. Memories hold ME 255, SM 50, MT 255, TL 255, SR 50 messages.

Control channel: one command a line on standard input; each answer is one line on standard
output, "ok [VALUE]" or "error REASON"; commands that list answer "ok N" and N lines.
Texts take the escapes \r \n \t \s (space) \\ and \xHH (a byte of the line).
  add MEM SENDER TEXT      store TEXT received from SENDER (ok INDEX...; a long text takes
                           several parts); MEM net: as the network delivers it, into the
                           memory for new messages, held back and tried again while it is
                           full (ok queued)
  addpdu MEM HEX [STAT]    store a PDU given with its service-centre block (ok INDEX)
  count MEM                number of messages in MEM
  list MEM                 INDEX STAT LENGTH PDU of each message
  clear [MEM]              empty MEM, or every memory
  echo on|off              the modem's echo
  pace MS                  the answer delay
  speed BAUD               the line speed (0: no limit)
  set NAME VALUE           what the modem answers: cgmi, cgmm, cgmr, cgsn (texts),
                           csca (number), cpas (e.g. 0), csq (e.g. 15,99), cbc (e.g. 0,85)
  silent on|off            stay silent: no echo, no answers, the output queue is dropped
  fail CMD MODE            misbehave on command CMD (cmgd, cmgl, cpms, csq, z, d, ...;
                           pdu: the message after the prompt; all: every command):
                           error (answer ERROR), silent (no answer), garbage (noise),
                           drop (close the line), cut N (only N bytes of the answer), off
  reply CMD TEXT           answer CMD with TEXT exactly (e.g. \r\nok\r\n); reply CMD off
  send TEXT                send TEXT on the line now
  drop                     close the line, as a modem pulled out; the device disappears
  exclusive                whether the device is held for exclusive use (on or off)
  release                  end a stale exclusive use (left by a program that crashed:
                           only then can a user without root rights open the device again)
  commands                 every command line received, in order (a PDU ends in \x1A)
  forget                   forget the commands received so far
  sent                     the PDUs sent with AT+CMGS
  receive N MEM A,B,...    start receiving as --receive does; receive off stops
  fail CMD cms|cme CODE    answer +CMS ERROR: CODE or +CME ERROR: CODE
  memories M,M,...         the memories the modem has (ME, SM, MT, TL, SR)
  capacity MEM N           how many messages MEM holds
  first-index 0|1          the first slot of every memory (some modems number from 0)
  queued                   messages the network holds back while the memory is full
  reset [quiet]            start again: echo on, no notices, text mode, default memories, the
                           SIM locked again; announced with RDY and +CFUN: 1 unless quiet
  pin CODE|off             the SIM asks for PIN CODE; three wrong ones lock it (SIM PUK)
  wrongpins                wrong PINs tried so far
  link PATH                make PATH a link to the device (see --link)
  plug [PATH]              a new line; the link comes back, at PATH when given
  sync                     answer ok once every pending answer has gone out on the line
  quit                     stop
)";

// Printed after the reason whenever the command line is refused; usageError passes it through %s,
// so it may hold any character.
const char* const shortUsage =
    "Usage: quorvel-phone-sim [--messages FILE] [--pace MS] [--speed BAUD] [--echo on|off]\n"
    "       [--record FILE] [--receive N --answers A,B,... --receive-memory M] [--seed N]\n"
    "       [--exit-on-eof] | --help | --version\n";

// Limits of the numeric options, so that a typo is not taken for a pace of days.
constexpr double MaxPaceMs = 600000;
// This and the two limits below are doubles because toNumber compares them with the parsed double
// before anything is cast to a narrower type.
constexpr double MaxSpeed = 4000000;
constexpr double MaxPerMinute = 60000;
// The largest 32-bit unsigned value, 2^32 - 1, so that the cast to unsigned in main keeps every
// seed that passes the check.
constexpr double MaxSeed = 4294967295.0;

// Returns the exit status so that main can write "return usageError(...)". toNumber ignores the
// result, and its callers in main return the same 2 themselves; keep the two in step.
int usageError(const QString& why) {
    std::fprintf(stderr, "quorvel-phone-sim: %s\n%s", qUtf8Printable(why), shortUsage);
    return 2;
}

// A whole number (or, with fraction, any number) within [0, max]; false after saying why.
bool toNumber(const QString& option, const QString& text, double max, bool fraction,
              double& value) {
    bool ok = false;
    value = text.toDouble(&ok);
    // The range tests come before the cast, so a huge number such as 1e300 is refused without
    // being converted to an integer. With fraction false, "2.5" is cast to 2, differs from 2.5 and
    // is refused, while "1e3" passes as 1000.
    if (!ok || value < 0 || value > max || (!fraction && value != static_cast<qint64>(value))) {
        // The user's text is filled in last, so a percent sign in it is not taken for a place
        // marker by a later arg(). The limit is shown as an integer to keep exponents out of the
        // message.
        usageError(QStringLiteral("%1 takes %2 from 0 to %3, not %4")
                       .arg(option, fraction ? QStringLiteral("a number")
                                             : QStringLiteral("a whole number"))
                       .arg(static_cast<qint64>(max))
                       .arg(text));
        return false;
    }
    return true;
}

// main looks here before it takes a value, so a new option with a value needs both an entry in
// this list and a branch in main. Without the entry it is refused as unknown; without the branch
// its value is swallowed and has no effect.
const QStringList optionsWithValue = {
    QStringLiteral("--messages"),      QStringLiteral("--record"),
    QStringLiteral("--answers"),       QStringLiteral("--receive-memory"),
    QStringLiteral("--echo"),          QStringLiteral("--pace"),
    QStringLiteral("--speed"),         QStringLiteral("--receive"),
    QStringLiteral("--seed"),          QStringLiteral("--link"),
    QStringLiteral("--network-retry"),
};

} // namespace

int main(int argc, char** argv) {
    // Writing to a pipe whose reader has gone then gives an error to the writing call instead of
    // ending the whole process by signal.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        // Arguments arrive in the encoding of the locale, so file names and answers with letters
        // outside ASCII are decoded accordingly.
        args << QString::fromLocal8Bit(argv[i]);
    }
    Simulator::Options options;
    // Set before the options are read, so that --seed replaces it; without --seed each start draws
    // a new seed.
    options.seed = std::random_device{}();
    for (int i = 0; i < args.size(); ++i) {
        // A reference into args, which the loop does not change. It still names the option after
        // ++i has moved on to the value, and the branches below and the error messages rely on
        // that.
        const QString& option = args[i];
        double number = 0;
        // Takes effect as soon as it is reached: what stands after it is not looked at, but an
        // error before it wins. "--pace x --help" ends with status 2 and no help.
        if (option == u"--help" || option == u"-h") {
            std::fputs(helpText, stdout);
            return 0;
        }
        if (option == u"--version") {
            std::printf("quorvel-phone-sim %s\n", QUORVEL_VERSION);
            return 0;
        }
        if (option == u"--exit-on-eof") {
            options.exitOnEof = true;
            continue;
        }
        // Must come before the value is taken, so that a mistyped option is reported as unknown
        // and not as lacking a value.
        if (!optionsWithValue.contains(option)) {
            return usageError(option.startsWith(u'-')
                                  ? QStringLiteral("unknown option ") + option
                                  : QStringLiteral("unexpected argument ") + option);
        }
        if (i + 1 >= args.size()) {
            return usageError(option + QStringLiteral(" needs a value"));
        }
        // Moves i past the value, so the loop does not read it as an option. A value may begin
        // with a dash: "--pace -5" gets as far as toNumber and is refused there by its range.
        const QString value = args[++i];
        if (option == u"--messages") {
            options.messagesFile = value;
        } else if (option == u"--record") {
            options.recordFile = value;
        } else if (option == u"--answers") {
            // Empty parts are dropped, so "yes,,no," gives the two answers yes and no.
            options.answers = value.split(u',', Qt::SkipEmptyParts);
        } else if (option == u"--receive-memory") {
            options.receiveMemory = value;
        } else if (option == u"--echo") {
            if (value != u"on" && value != u"off") {
                return usageError(QStringLiteral("--echo takes on or off, not ") + value);
            }
            options.echo = value == u"on";
        } else if (option == u"--pace") {
            // toNumber has already printed the reason and the usage, so only the exit status is
            // left to give.
            if (!toNumber(option, value, MaxPaceMs, false, number)) {
                return 2;
            }
            options.paceMs = static_cast<int>(number);
        } else if (option == u"--speed") {
            if (!toNumber(option, value, MaxSpeed, false, number)) {
                return 2;
            }
            options.speed = static_cast<int>(number);
        } else if (option == u"--receive") {
            // The one numeric option that may have a fraction: 0.5 a minute asks for one message
            // every two minutes.
            if (!toNumber(option, value, MaxPerMinute, true, number)) {
                return 2;
            }
            options.receivePerMinute = number;
        } else if (option == u"--link") {
            options.link = value;
        } else if (option == u"--network-retry") {
            if (!toNumber(option, value, MaxPaceMs, false, number)) {
                return 2;
            }
            options.networkRetryMs = static_cast<int>(number);
        } else if (option == u"--seed") {
            if (!toNumber(option, value, MaxSeed, false, number)) {
                return 2;
            }
            options.seed = static_cast<unsigned>(number);
        }
    }
    // Checked after the loop, so the default passes the same test, and of several --receive-memory
    // options only the last one counts.
    const QString memory = options.receiveMemory.toUpper();
    if (memory != u"BOTH" && memory != u"ME" && memory != u"SM" && memory != u"MT" &&
        memory != u"TL") {
        return usageError(QStringLiteral("--receive-memory takes ME, SM, MT, TL or both, not ") +
                          options.receiveMemory);
    }
    // The Simulator gets one spelling whatever the user typed: "Both" becomes "both", "sm" becomes
    // "SM".
    options.receiveMemory = memory == u"BOTH" ? QStringLiteral("both") : memory;

    Simulator simulator(options);
    QString reason;
    if (!simulator.openLine(reason)) {
        std::fprintf(stderr, "quorvel-phone-sim: no pseudo-terminal: %s\n", qUtf8Printable(reason));
        return 1;
    }
    // Called before the path is printed, so that whoever waits for that first output line does not
    // connect ahead of the start commands.
    simulator.runMessagesFile();
    std::printf("%s\n", qUtf8Printable(simulator.devicePath()));
    // Output to a pipe is held in a buffer; without the flush a test waiting for the device path
    // could wait for as long as run() goes on.
    std::fflush(stdout);
    return simulator.run();
}
