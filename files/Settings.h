#pragma once

#include <QString>

struct CoderSettings;

// Every section and key of Quorvel.ini, with the default its readers pass. Settings are read
// at the moment they are needed and never cached, so an edit by hand takes effect at once.
struct SettingKey {
    const char* section;
    const char* key;
    const char* defaultValue; // UTF-8
};

namespace Settings {

inline constexpr SettingKey ComPort{"Phone", "ComPort", "1"};
inline constexpr SettingKey ComPortSpeed{"Phone", "ComPortSpeed", "19200"};
// Names the serial device directly (/dev/ttyUSB0, a pseudo-terminal); empty: from ComPort.
inline constexpr SettingKey Device{"Phone", "Device", ""};
// "0": the program runs without this phone and never tries it.
inline constexpr SettingKey PhoneEnabled{"Phone", "Enabled", "1"};
inline constexpr SettingKey Log{"Phone", "Log", "0"};
inline constexpr SettingKey BatteryLevel{"Phone", "BatteryLevel", "AT+CBC"};
// "fast": answers read as they arrive; "classic": cycles of one read and a one-second pause.
inline constexpr SettingKey Exchange{"Phone", "Exchange", "fast"};
// Milliseconds the fast exchange waits between two commands, for phones that need it.
inline constexpr SettingKey GuardDelay{"Phone", "GuardDelay", "0"};
// The SIM's PIN, entered when the SIM asks for it; kept here only, never logged or shown.
inline constexpr SettingKey Pin{"Phone", "Pin", ""};
inline constexpr SettingKey Number{"SMS", "Number", "10"};
inline constexpr SettingKey ToLatin{"SMS", "ToLatin", "0"};
inline constexpr SettingKey LongID{"SMS", "LongID", "1"};
inline constexpr SettingKey Delivered{"SMSreports", "Delivered", "Доставлено"};
// The file key keeps the spelling that existing files carry.
inline constexpr SettingKey Suspended{"SMSreports", "Sepended", "Отложено"};
inline constexpr SettingKey Deleted{"SMSreports", "Deleted", "Удалено"};
// Seconds a message's service-centre time stamp may lie outside the voting time and still count
// (the phone network's clock and this computer's differ).
inline constexpr SettingKey TimeTolerance{"Voting", "TimeTolerance", "60"};
// The intake for an SMS gateway: off unless enabled, on the loopback address unless the
// operator names another, and never without a secret.
inline constexpr SettingKey GatewayEnabled{"Gateway", "Enabled", "0"};
inline constexpr SettingKey GatewayAddress{"Gateway", "Address", "127.0.0.1"};
inline constexpr SettingKey GatewayPort{"Gateway", "Port", "8640"};
inline constexpr SettingKey GatewaySecret{"Gateway", "Secret", ""};
// The signed record: the checkpoints' origin line and the key's name (empty: "quorvel/" or
// "quorvel-" and the host name), and the seconds between checkpoints while lines are added.
inline constexpr SettingKey RecordOrigin{"Record", "Origin", ""};
inline constexpr SettingKey RecordKeyName{"Record", "KeyName", ""};
inline constexpr SettingKey RecordCheckpointSeconds{"Record", "CheckpointSeconds", "10"};
// The gateway's own address, held to no cap on connections per address.
inline constexpr SettingKey GatewayPeer{"Gateway", "Peer", "127.0.0.1"};
// Replies through the gateway: its sendsms address, and the sendsms-user's name and password
// (never logged).
inline constexpr SettingKey GatewaySendUrl{"Gateway", "SendUrl", ""};
inline constexpr SettingKey GatewaySendUser{"Gateway", "SendUser", ""};
inline constexpr SettingKey GatewaySendPassword{"Gateway", "SendPassword", ""};
// The results pages (overlay, board, API): on by default, on the loopback address unless the
// operator names another, which needs a token.
inline constexpr SettingKey WebEnabled{"Web", "Enabled", "1"};
inline constexpr SettingKey WebAddress{"Web", "Address", "127.0.0.1"};
inline constexpr SettingKey WebPort{"Web", "Port", "8650"};
inline constexpr SettingKey WebToken{"Web", "Token", ""};
// The shared store of several intake nodes: a libpq connection string or URI (never with a
// password: that is in the password file), this node's name (empty: the host name), its role
// (control or intake) and the seconds without shipping before the status line warns in red.
inline constexpr SettingKey StoreUrl{"Store", "Url", ""};
inline constexpr SettingKey StoreNode{"Store", "Node", ""};
inline constexpr SettingKey StoreRole{"Store", "Role", "control"};
inline constexpr SettingKey StoreWarnSeconds{"Store", "WarnSeconds", "30"};
// Replies to voters: no second reply of a kind to a number within MinSeconds, at most PerHour
// replies a phone in any hour, each cut to MaxParts parts.
inline constexpr SettingKey RepliesMinSeconds{"Replies", "MinSeconds", "60"};
inline constexpr SettingKey RepliesPerHour{"Replies", "PerHour", "600"};
inline constexpr SettingKey RepliesMaxParts{"Replies", "MaxParts", "2"};
// What a phone sends with: the service centre (empty: the SIM's own) and the validity period
// octet (167: a day).
inline constexpr SettingKey ServiceCentre{"SMS", "SMSC", ""};
inline constexpr SettingKey Validity{"SMS", "Validity", "167"};
// Files dropped into this folder are sent (first line the number, the rest the text).
inline constexpr SettingKey SendFolder{"SMS", "SendFolder", ""};

// Quorvel.ini in the config folder (the program folder of a portable copy).
QString filePath();

QString read(const SettingKey& key);
// The settings dialog reads the port keys with an empty default.
QString read(const SettingKey& key, const QString& defaultValue);
void write(const SettingKey& key, const QString& value);

// A key of section [Phone] as another phone's section ([Phone2] ... [Phone8]) holds it, with the
// key's default.
QString readIn(const QString& section, const SettingKey& key);
void writeIn(const QString& section, const SettingKey& key, const QString& value);

// What the codec takes: the words of delivery reports, LongID and ToLatin.
CoderSettings coder();

} // namespace Settings
