// Every class of the wire types library in one include.
#pragma once

#include <korvane/CKVWireAccount.h>
#include <korvane/CKVWireAccountContract.h>
#include <korvane/CKVWireAccountContractCollection.h>
#include <korvane/CKVWireAccounts.h>
#include <korvane/CKVWireContract.h>
#include <korvane/CKVWirePriceSubscriptionPacket.h>
#include <korvane/CWirePrice.h>
#include <korvane/KVWireEnums.h>
#include <korvane/KVWireExport.h>
#include <korvane/LogonResponsePacket.h>
#include <korvane/TCPLogonReconnectPacket.h>
#include <korvane/UDPLogOnPacket.h>
#include <korvane/WireAccountDataPacket.h>
#include <korvane/WireHolePunchDelayPacket.h>
#include <korvane/WirePriceProtocolPacket.h>
