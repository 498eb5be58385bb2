// Price subscriptions: one subscription frame per contract, the subscription table that a
// reconnect or a price level change sends again, and the two pricing settings.
#include <korvane/PriceEngine.h>

#include "session/HalPriceQuenSession.h"
#include "session/PricePacketType.h"
#include "support/HalLogger.h"

#include <korvane/CKVWireAccount.h>
#include <korvane/CKVWireAccountContract.h>
#include <korvane/CKVWireAccountContractCollection.h>
#include <korvane/CKVWireAccounts.h>
#include <korvane/CKVWireContract.h>
#include <korvane/CKVWirePriceSubscriptionPacket.h>

#include <vector>

namespace Korvane {
namespace {

// A contract of this name is a placeholder of the account service, never subscribed.
constexpr const char* kErrorContractName = "ERROR";

} // namespace

// False covers three cases: no session object, a session that is not logged on, and a frame that
// SendFrame could not send. The subscription and price level calls turn each of them into
// SocketError, so a caller cannot tell them apart by the code.
bool CPriceEngineClass::SendToPriceServer(uint8_t type, const unsigned char* body, int32_t length)
{
    if (m_priceSession == nullptr || !m_priceSession->IsLoggedOn()) return false;
    return m_priceSession->SendFrame(type, body, length);
}

// Sends one subscription frame and records the contract in the table once the send has succeeded.
// The single-contract overloads end here; lists and resubscription go through SubscribeInOneRun,
// which repeats these log lines, so a change to the texts belongs in both places.
enumErrors CPriceEngineClass::InternalSubscribeToPriceStream(CKVWireContract& contract)
{
    const int32_t contractID = contract.getContractID();
    const std::string name = contract.getName();
    m_logger->LogAppTrace("CPriceEngineClass::InternalSubscribeToPriceStream Enter ContractID(" + std::to_string(contractID) +
                          ") Symbol(" + name + ")");
    // Refused before anything is locked, encoded or sent, and without an Error or Leave line in
    // the log.
    if (name == kErrorContractName) return SocketError;

    // Held from the encoding to the table change, so frame and table entry cannot be separated by
    // another subscription operation. This lock is taken before m_subscriptionsLock, which is held
    // just for the map access and not during a send; keep that order.
    std::lock_guard<std::recursive_mutex> operation(m_subscriptionOperationLock);
    CKVWirePriceSubscriptionPacket packet(contract.getExchangeID(), contractID, name);
    int length = 0;
    // The array belongs to this method, which frees it with delete[] once the frame has been
    // handed over; length receives its size in bytes.
    unsigned char* buffer = packet.Encode(&length);
    enumErrors result = SendToPriceServer(SubscribePacket, buffer, length) ? NoError : SocketError;
    delete[] buffer;

    if (result == NoError) {
        std::lock_guard<std::mutex> guard(m_subscriptionsLock);
        // emplace leaves an existing entry alone, so subscribing twice sends two frames but keeps
        // one entry. The id is both key and value.
        m_subscriptions.emplace(contractID, contractID);
    } else {
        m_logger->LogAppTrace("CPriceEngineClass::InternalSubscribeToPriceStream Error ErrorCode(" + std::to_string(result) + ")");
    }
    m_logger->LogAppTrace("CPriceEngineClass::InternalSubscribeToPriceStream Leave");
    return result;
}

// Calls the internal method directly, so an exception from it reaches the client, while the
// overload taking a contract turns one into SocketError. An unknown id is answered without a log
// line from this method.
enumErrors CPriceEngineClass::subscribePriceStream(int32_t contractID)
{
    CKVWireContract* contract = FindContract(contractID);
    return contract != nullptr ? InternalSubscribeToPriceStream(*contract) : ContractNotFound;
}

enumErrors CPriceEngineClass::subscribePriceStream(const std::string& symbol)
{
    m_logger->LogAppTrace("subscribePriceStream Symbol(" + symbol + ")");
    // A '#' anywhere in the text selects the roll-over path, so "ES#" goes there and "ESH9" does
    // not.
    if (symbol.find('#') != std::string::npos) return SubscribeRollOver(symbol);
    return SubscribeBySymbol(symbol);
}

enumErrors CPriceEngineClass::SubscribeBySymbol(const std::string& symbol)
{
    CKVWireContract* contract = FindContract(symbol);
    return contract != nullptr ? InternalSubscribeToPriceStream(*contract) : ContractNotFound;
}

enumErrors CPriceEngineClass::SubscribeRollOver(const std::string& symbol)
{
    // Roll-over symbols are resolved by the account's collection like any other text.
    CKVWireContract* contract = FindContract(symbol);
    return contract != nullptr ? InternalSubscribeToPriceStream(*contract) : ContractNotFound;
}

// The contract comes from the caller, so there is no lookup and ContractNotFound is not a possible
// result.
enumErrors CPriceEngineClass::subscribePriceStream(CKVWireContract& contract)
{
    const std::string id = std::to_string(contract.getContractID());
    m_logger->LogAppTrace("CPriceEngineClass::subscribePriceStream Enter ContractID(" + id + ")");
    enumErrors result;
    // Whatever is thrown becomes SocketError, and the Leave line below is written on this path
    // too.
    try {
        result = InternalSubscribeToPriceStream(contract);
    } catch (...) {
        m_logger->LogFatal("CPriceEngineClass::subscribePriceStream UnKnown Excpetion");
        result = SocketError;
    }
    m_logger->LogAppTrace("CPriceEngineClass::subscribePriceStream Leave ContractID(" + id + ")");
    return result;
}

// Looks in the table, sends the unsubscription frame, then erases the entry, all under the
// operation lock. The other two overloads find the contract and end here.
enumErrors CPriceEngineClass::unSubscribePriceStream(CKVWireContract& contract)
{
    enumErrors result = NoError;
    const int32_t contractID = contract.getContractID();
    const std::string id = std::to_string(contractID);
    m_logger->LogAppTrace("CPriceEngineClass::unSubscribePriceStream Enter ContractID(" + id + ")");
    try {
        std::lock_guard<std::recursive_mutex> operation(m_subscriptionOperationLock);
        // Copied out of the inner block so that m_subscriptionsLock is free again while the frame
        // is encoded and sent; the operation lock keeps other subscription operations from
        // changing the entry meanwhile.
        bool subscribed;
        {
            std::lock_guard<std::mutex> guard(m_subscriptionsLock);
            subscribed = m_subscriptions.count(contractID) != 0;
        }
        // For a contract that is not in the table nothing is sent and the result stays NoError, so
        // a second unsubscription of the same contract also reports success.
        if (subscribed) {
            const std::string name = contract.getName();
            m_logger->LogAppTrace("CPriceEngineClass::unSubscribePriceStream ContractID(" + id + ") Symbol(" + name + ")");
            if (name == kErrorContractName) return SocketError;

            // The body is built from the same three values as for a subscription; the frame type
            // passed to SendToPriceServer makes it an unsubscription.
            CKVWirePriceSubscriptionPacket packet(contract.getExchangeID(), contractID, name);
            int length = 0;
            unsigned char* buffer = packet.Encode(&length);
            result = SendToPriceServer(UnsubscribePacket, buffer, length) ? NoError : SocketError;
            delete[] buffer;
            // Dropped whether the frame went out or not, so a reconnect does not bring it back.
            std::lock_guard<std::mutex> guard(m_subscriptionsLock);
            m_subscriptions.erase(contractID);
        }
    } catch (...) {
        m_logger->LogFatal("CPriceEngineClass::unSubscribePriceStream UnKnown Excpetion");
        result = SocketError;
    }
    m_logger->LogAppTrace("CPriceEngineClass::unSubscribePriceStream Leave ContractID(" + id + ")");
    return result;
}

enumErrors CPriceEngineClass::unSubscribePriceStream(const std::string& symbol)
{
    m_logger->LogAppTrace("CPriceEngineClass::unSubscribePriceStream Enter Symbol(" + symbol + ")");
    // When the contract is found, the called overload writes the closing Leave line, with the id
    // instead of the symbol.
    if (CKVWireContract* contract = FindContract(symbol)) return unSubscribePriceStream(*contract);
    m_logger->LogAppTrace("CPriceEngineClass::unSubscribePriceStream Leave Symbol(" + symbol + ")");
    return ContractNotFound;
}

enumErrors CPriceEngineClass::unSubscribePriceStream(int32_t contractID)
{
    const std::string id = std::to_string(contractID);
    m_logger->LogAppTrace("CPriceEngineClass::unSubscribePriceStream Enter ContractID(" + id + ")");
    if (CKVWireContract* contract = FindContract(contractID)) return unSubscribePriceStream(*contract);
    m_logger->LogAppTrace("CPriceEngineClass::unSubscribePriceStream Leave ContractID(" + id + ")");
    return ContractNotFound;
}

// Works in three passes: encode all bodies, send them together, then turn the number of frames
// sent whole into one result per contract. The pointers must not be null; both callers drop failed
// lookups first.
std::vector<enumErrors> CPriceEngineClass::SubscribeInOneRun(const std::vector<CKVWireContract*>& contracts)
{
    // Every frame goes out in one run of sends with the send lock held, in the order given, so
    // no other frame lands between them; each contract's lines then tell its result as a call
    // of its own would.
    std::lock_guard<std::recursive_mutex> operation(m_subscriptionOperationLock);
    // Keeps id and name from the first pass, so the reporting pass does not need the contract
    // objects.
    struct Subscription {
        int32_t contractID;
        std::string name;
        bool sendable;  // not named "ERROR"
    };
    std::vector<Subscription> entries;
    // Bodies stand back to back, and lengths marks where each ends: bodies of 20 and 24 bytes give
    // 44 bytes here and {20, 24} there. Placeholders add to neither, so lengths can be shorter
    // than entries.
    std::vector<unsigned char> bodies;
    std::vector<int32_t> lengths;
    entries.reserve(contracts.size());
    for (CKVWireContract* contract : contracts) {
        const int32_t contractID = contract->getContractID();
        std::string name = contract->getName();
        const bool sendable = name != kErrorContractName;
        if (sendable) {
            CKVWirePriceSubscriptionPacket packet(contract->getExchangeID(), contractID, name);
            int length = 0;
            unsigned char* buffer = packet.Encode(&length);
            bodies.insert(bodies.end(), buffer, buffer + length);
            delete[] buffer;
            lengths.push_back(length);
        }
        entries.push_back({contractID, std::move(name), sendable});
    }
    // Stays 0 when there is no logged-on session, which makes the last pass report SocketError for
    // each sendable contract.
    size_t sentWhole = 0;
    if (!lengths.empty() && m_priceSession != nullptr && m_priceSession->IsLoggedOn()) {
        sentWhole = m_priceSession->SendFrames(SubscribePacket, bodies.data(), lengths);
    }
    std::vector<enumErrors> results;
    results.reserve(entries.size());
    size_t frame = 0;
    for (const Subscription& entry : entries) {
        m_logger->LogAppTrace("CPriceEngineClass::InternalSubscribeToPriceStream Enter ContractID(" +
                              std::to_string(entry.contractID) + ") Symbol(" + entry.name + ")");
        // Skipped without advancing frame, because a placeholder has no frame to count.
        if (!entry.sendable) {
            results.push_back(SocketError);
            continue;
        }
        // frame counts sendable entries only. With contracts A, "ERROR", B and sentWhole 1, A
        // compares 0 < 1 and gets NoError, the placeholder gets SocketError above, and B compares
        // 1 < 1 and gets SocketError.
        const enumErrors result = frame++ < sentWhole ? NoError : SocketError;
        // A failure adds nothing but also erases nothing, so a contract being resubscribed stays
        // in the table for the next attempt.
        if (result == NoError) {
            std::lock_guard<std::mutex> guard(m_subscriptionsLock);
            m_subscriptions.emplace(entry.contractID, entry.contractID);
        } else {
            m_logger->LogAppTrace("CPriceEngineClass::InternalSubscribeToPriceStream Error ErrorCode(" + std::to_string(result) + ")");
        }
        m_logger->LogAppTrace("CPriceEngineClass::InternalSubscribeToPriceStream Leave");
        results.push_back(result);
    }
    return results;
}

std::vector<enumErrors> CPriceEngineClass::subscribePriceStream(const std::vector<int32_t>& contractIDs)
{
    // Unknown ids are answered here, as a single call by id answers them: nothing logged.
    std::vector<enumErrors> results(contractIDs.size(), ContractNotFound);
    std::vector<CKVWireContract*> found;
    // positions[k] is the place in contractIDs of found[k]. A duplicate id gets an entry for each
    // occurrence and is therefore sent each time.
    std::vector<size_t> positions;
    for (size_t i = 0; i < contractIDs.size(); ++i) {
        if (CKVWireContract* contract = FindContract(contractIDs[i])) {
            found.push_back(contract);
            positions.push_back(i);
        }
    }
    if (found.empty()) return results;
    const std::vector<enumErrors> sent = SubscribeInOneRun(found);
    // For {488, 7, 490} with 7 unknown, positions is {0, 2}: sent[0] goes to results[0], sent[1]
    // to results[2], and results[1] keeps ContractNotFound.
    for (size_t i = 0; i < positions.size(); ++i) results[positions[i]] = sent[i];
    return results;
}

void CPriceEngineClass::Resubscribe()
{
    m_logger->LogAppTrace("CPriceEngineClass::Resubscribe Enter");
    // Sent from a copy; the client's subscription operations wait until the table is sent.
    std::lock_guard<std::recursive_mutex> operation(m_subscriptionOperationLock);
    std::vector<int32_t> contractIDs;
    {
        // Released before the sending: SubscribeInOneRun locks this mutex itself for each success,
        // and it is not recursive, so holding it there would deadlock.
        std::lock_guard<std::mutex> guard(m_subscriptionsLock);
        contractIDs.reserve(m_subscriptions.size());
        // The map yields ascending ids, so 488 is sent before 490 even if the client subscribed
        // 490 first.
        for (const auto& entry : m_subscriptions) contractIDs.push_back(entry.first);
    }
    std::vector<CKVWireContract*> contracts;
    contracts.reserve(contractIDs.size());
    for (int32_t contractID : contractIDs) {
        // A contract that cannot be found stays in the table.
        if (CKVWireContract* contract = FindContract(contractID)) contracts.push_back(contract);
    }
    // The results are dropped; failures show in the log lines of SubscribeInOneRun.
    if (!contracts.empty()) SubscribeInOneRun(contracts);
    m_logger->LogAppTrace("CPriceEngineClass::Resubscribe Leave");
}

enumErrors CPriceEngineClass::SetPricingLevel(enumPriceLevel level)
{
    m_logger->LogAppTrace("CPriceEngineClass::SetPricingLevel Enter " + std::to_string(level));
    // Stored before the send, so GetPriceLevel returns the new level even when this call gives
    // SocketError.
    m_priceLevel = level;
    const uint32_t value = static_cast<uint32_t>(level);
    // Least significant byte first, whatever the machine's byte order: level 258 becomes 2, 1, 0,
    // 0.
    const unsigned char body[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                   static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    enumErrors result = SendToPriceServer(PriceLevelChange, body, sizeof(body)) ? NoError : SocketError;
    // The table is sent again only after the level frame went out. NoError speaks for that frame
    // alone, not for the resubscriptions.
    if (result == NoError) Resubscribe();
    m_logger->LogAppTrace("CPriceEngineClass::SetPricingLevel Leave");
    return result;
}

void CPriceEngineClass::SetPricingProtocol(enumPricingProtocol protocol)
{
    m_logger->LogAppTrace("CPriceEngineClass::SetPricingProtocol Enter " + std::to_string(protocol));
    m_pricingProtocol = protocol;
    // With a connection present the new value is still stored, but this method sends nothing and
    // leaves the connection as it is; it only logs the warning.
    if (m_priceSession != nullptr && m_priceSession->HasConnection()) {
        m_logger->LogWarning("CPriceEngineClass::SetPricingProtocol: Protocol should to be set before connecting." +
                             std::to_string(protocol));
    }
    m_logger->LogAppTrace("CPriceEngineClass::SetPricingProtocol Leave");
}

} // namespace Korvane
