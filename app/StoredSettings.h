#pragma once

#include "gateway/GatewaySettings.h"
#include "phone/PhoneSettings.h"
#include "store/StoreSettings.h"
#include "replies/ReplySettings.h"
#include "web/WebSettings.h"

#include <QList>

// The settings of the phones, the gateway intake and the results pages as Quorvel.ini holds them
// now; the window reads them when it hands work to a worker, so that an edit by hand counts from
// then on.
namespace StoredSettings {

// The most phones the settings can name: [Phone], then [Phone2] ... [Phone8].
inline constexpr int MostPhones = 8;

// The first phone, section [Phone].
PhoneSettings phone();
// Every phone: [Phone] always, then each of [Phone2] ... [Phone8] that names a device or a port
// number.
QList<PhoneSettings> phones();
// The phones of phones() that the program is to use: those not set to Enabled=0.
QList<PhoneSettings> enabledPhones();
// The section of phone number n.
QString phoneSection(int number);
// The gateway intake, section [Gateway].
GatewaySettings gateway();
// The results pages, section [Web].
WebSettings web();
// The shared store of several nodes, section [Store]; without Url the node is alone.
StoreSettings store();
// The replies to voters, section [Replies], with what a phone sends by from [SMS].
ReplySettings replies();

} // namespace StoredSettings
