// The price server's control commands: one line each, as halvex-sim reads them from standard
// input and tests send them; every reply is one line beginning with "ok" or "error:".
#include "sim/PriceServer.h"

#include <limits>
#include <sstream>

namespace Korvane::sim {
namespace {

// Base 0 lets stoll take the base from the prefix: "16" and "0x10" both give 16, and a leading
// zero means octal, so "010" gives 8. The frame command relies on the 0x form for its hex pairs.
// On false, value may already have been overwritten ("12x" stores 12), so callers use it after a
// true result.
bool ParseInt(const std::string& text, long long& value)
{
    // An argument missing from the command line arrives here as an empty string, so this is also
    // how the commands notice a missing number.
    if (text.empty()) return false;
    try {
        size_t used = 0;
        value = std::stoll(text, &used, 0);
        // stoll stops quietly at the first character it cannot use; comparing the count with the
        // length rejects "12x", where used is 2 of 3.
        return used == text.size();
    } catch (...) {
        // stoll throws for text without a number and for one beyond long long; both become a plain
        // false, so a mistyped command ends in an error reply and not in an exception.
        return false;
    }
}

// The floating-point twin of ParseInt, with the same whole-text rule. stod also reads exponents
// and "inf", so "1e3" is 1000 and "rate inf" sets the same rate as "rate max".
bool ParseDouble(const std::string& text, double& value)
{
    if (text.empty()) return false;
    try {
        size_t used = 0;
        value = std::stod(text, &used);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

// Takes exactly "on" or "off" in lower case; with other text, the empty string included, on keeps
// its value and the caller replies with an error.
bool ParseSwitch(const std::string& text, bool& on)
{
    if (text == "on") on = true;
    else if (text == "off") on = false;
    else return false;
    return true;
}

std::string Ok(const std::string& what)
{
    return "ok " + what;
}

std::string Error(const std::string& what)
{
    return "error: " + what;
}

} // namespace

// Written by hand, apart from the dispatch in HandleCommand: a command added or changed there
// needs its line here too, since the reply to an unknown command sends the user to this list.
std::string PriceServer::HelpText()
{
    return "admin <text>            send an admin message\n"
           "risk <value> [account]  send a risk assessment (account: the logged-on one)\n"
           "kill                    send a system kill\n"
           "host <name>             send a server host change\n"
           "level <n>               impose a price level\n"
           "protocol <n>            impose a pricing protocol (0: UDP)\n"
           "holepunch <ms>          send a hole-punch delay\n"
           "garbage <n> [type]      send n frames of an undefined type (default 100)\n"
           "oversize                send a 344-byte price batch (over the client's frame limit)\n"
           "price <contract>        send one price of a contract now\n"
           "frame <type> [hex]      send any frame, body in hex\n"
           "drop                    close the client's connection\n"
           "silent                  stop sending and reading on the connection, and hold it open\n"
           "refuse <ms>             refuse connections for a while (0: until accept)\n"
           "accept                  accept connections again\n"
           "refuse-logon <code>     answer the next logon or reconnect with an error code\n"
           "logon-error <code>      answer every logon and reconnect with an error code (0: accept)\n"
           "rate <n>|max            prices per second per subscribed contract (0: none)\n"
           "batches on|off          prices as batches of up to three records, or one a frame\n"
           "greet on|off            greet new connections, or stay silent\n"
           "udp-ack on|off          acknowledge UDP logons (the default), or ignore them\n"
           "udp-drop <percent>      leave out a share of the price datagrams (0: none)\n"
           "datagram <size> [id]    send the client one datagram: a price record cut or padded to size\n"
           "udp-keepalives          show the UDP keep-alives received\n"
           "status                  connection, logon, protocol, UDP address, subscriptions, prices sent\n"
           "help                    this list";
}

// Splits the line into a command word and arguments, then runs through the if-chain; each branch
// that matches returns its reply, so the order matters just for the running check in the middle.
// Arguments are checked before a Send method is called, and a false from that method becomes the
// error reply.
std::string PriceServer::HandleCommand(const std::string& line)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    std::getline(words, rest);
    // Strips the blanks between command and arguments but keeps those inside: "admin  a  b" leaves
    // rest "a  b", first "a" and second "b". For a rest that is empty or all blanks,
    // find_first_not_of gives npos and erase clears the whole string.
    rest.erase(0, rest.find_first_not_of(' '));
    std::istringstream args(rest);
    std::string first;
    std::string second;
    args >> first >> second;
    // Read before the branches below take m_lock. That mutex is not recursive, so a method that
    // locks it must not be called inside their guarded scopes.
    const bool running = IsRunning();
    const std::string noClient = "no client connection";
    long long number = 0;

    if (command.empty()) return Error("empty command");
    if (command == "help") return Ok("commands:\n" + HelpText());
    if (command == "status") {
        std::ostringstream reply;
        // One lock over the whole reply makes its fields belong to the same moment. The members
        // are read directly because getters such as ClientUdpAddress would lock m_lock a second
        // time.
        std::lock_guard<std::mutex> guard(m_lock);
        reply << "connection(" << m_connection << ") loggedOn(" << (m_loggedOn ? 1 : 0) << ") account(" << m_account
              << ") level(" << m_priceLevel << ") protocol(" << m_clientProtocol << ") udp("
              << (m_clientUdp ? m_clientUdp->address.ToString() + ":" + std::to_string(m_clientUdp->port) : "none")
              << ") subscriptions(";
        bool comma = false;
        // The set iterates in ascending order, so the list reads the same whatever order the
        // client subscribed in, for example "subscriptions(3,7)".
        for (int32_t id : m_subscribed) {
            reply << (comma ? "," : "") << id;
            comma = true;
        }
        reply << ") pricesSent(" << m_pricesSent << ") rate(" << m_options.pricesPerSecond << ") batches("
              << (m_options.batches ? "on" : "off") << ") refusing(" << (m_refusing ? 1 : 0) << ")";
        return Ok(reply.str());
    }
    if (command == "udp-keepalives") {
        std::ostringstream reply;
        std::lock_guard<std::mutex> guard(m_lock);
        const auto& kept = m_udpKeepAlives.Kept();
        reply << "udp keep-alives(" << m_udpKeepAlives.Received() << ")";
        // Shown once old entries have been pushed out: after 1500 arrivals the reply starts "udp
        // keep-alives(1500) newest(1024)".
        if (kept.size() < m_udpKeepAlives.Received()) reply << " newest(" << kept.size() << ")";
        // One reading serves all entries, so their ages can be compared. It is taken under the
        // lock, after each listed arrival was stamped, so no age comes out negative.
        const auto now = std::chrono::steady_clock::now();
        for (const auto& keepAlive : kept) {
            const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - keepAlive.arrival).count();
            reply << "\n  from " << keepAlive.sender.address.ToString() << ":" << keepAlive.sender.port << ", " << age
                  << " ms ago";
        }
        return Ok(reply.str());
    }
    // The commands above work on a stopped server; everything below does not. An unknown word sent
    // to a stopped server therefore gets this reply too, not the one at the end.
    if (!running) return Error("price server not running");

    if (command == "admin") {
        // Uses rest, not first, so the message keeps its spaces.
        if (rest.empty()) return Error("admin needs a text");
        return SendAdminMessage(rest) ? Ok("admin message sent") : Error(noClient);
    }
    if (command == "risk") {
        double value = 0;
        if (!ParseDouble(first, value)) return Error("risk needs a value");
        // The logged-on client's account is the default; a second argument replaces it, and one
        // that is not a number is an error, not a fall back to the default.
        int32_t account = ClientAccount();
        if (!second.empty()) {
            if (!ParseInt(second, number)) return Error("bad account");
            account = static_cast<int32_t>(number);
        }
        return SendRiskAssessment(account, value) ? Ok("risk assessment sent") : Error(noClient);
    }
    if (command == "kill") return SendSystemKill() ? Ok("system kill sent") : Error(noClient);
    if (command == "host") {
        if (first.empty()) return Error("host needs a name");
        return SendHostChange(first) ? Ok("host change sent") : Error(noClient);
    }
    if (command == "level" || command == "protocol" || command == "holepunch") {
        if (!ParseInt(first, number)) return Error(command + " needs a number");
        // The number is passed on without a range check here, so a test can impose levels,
        // protocols or delays that make no sense to the client.
        const auto value = static_cast<int32_t>(number);
        bool sent = command == "level"      ? SendPriceLevelChange(value)
                    : command == "protocol" ? SendPriceProtocolChange(value)
                                            : SendHolePunchDelay(value);
        return sent ? Ok(command + " sent") : Error(noClient);
    }
    if (command == "garbage") {
        if (!ParseInt(first, number) || number <= 0 || number > 1000) return Error("garbage needs a count 1..1000");
        long long type = kInvalidFrameType;
        // The range is checked before the cast to uint8_t, which would otherwise wrap: 356 would
        // go out as type 100. Types the protocol does define are accepted as well.
        if (!second.empty() && (!ParseInt(second, type) || type < 0 || type > 255)) return Error("bad frame type");
        return SendInvalidFrames(static_cast<int>(number), static_cast<uint8_t>(type)) ? Ok("invalid frames sent")
                                                                                        : Error(noClient);
    }
    if (command == "oversize") return SendOversizedFrame() ? Ok("oversized frame sent") : Error(noClient);
    if (command == "price") {
        if (!ParseInt(first, number)) return Error("price needs a contract id");
        return SendPrice(static_cast<int32_t>(number)) ? Ok("price sent") : Error(noClient);
    }
    if (command == "frame") {
        long long type = 0;
        if (!ParseInt(first, type) || type < 0 || type > 255) return Error("frame needs a type 0..255");
        std::string hex;
        // rest begins with the type word, so cutting first.size() characters leaves the body.
        // Blanks are dropped, so "7 0a ff" and "7 0aff" both give the digits "0aff" and the body
        // bytes 10 and 255. Without digits the body is empty.
        for (char c : rest.substr(first.size())) {
            if (c != ' ') hex += c;
        }
        // An even count guarantees that each substr below yields a full pair.
        if (hex.size() % 2 != 0) return Error("odd number of hex digits");
        std::vector<unsigned char> body;
        for (size_t i = 0; i < hex.size(); i += 2) {
            long long byte = 0;
            // The prefix makes ParseInt read the pair as hex, and its whole-text rule catches bad
            // digits: in "0x0g" the parse stops before the g. Two hex digits reach at most 255, so
            // the cast below loses nothing.
            if (!ParseInt("0x" + hex.substr(i, 2), byte)) return Error("bad hex");
            body.push_back(static_cast<unsigned char>(byte));
        }
        if (body.size() > 0xFFFF) return Error("body too long");
        return SendFrame(static_cast<uint8_t>(type), body) ? Ok("frame sent") : Error(noClient);
    }
    if (command == "silent") {
        if (CurrentConnection() == 0) return Error(noClient);
        GoSilent();
        return Ok("silent: the connection is held, nothing is sent or read on it");
    }
    if (command == "drop") {
        // DropConnection returns nothing, so whether there is a client to drop is asked first;
        // silent does the same before GoSilent.
        if (CurrentConnection() == 0) return Error(noClient);
        DropConnection();
        return Ok("connection dropped");
    }
    if (command == "refuse") {
        // Zero is let through on purpose: it means refusing until accept, as the reply says.
        if (!ParseInt(first, number) || number < 0) return Error("refuse needs milliseconds");
        RefuseConnections(std::chrono::milliseconds(number));
        return Ok(number > 0 ? "refusing connections for " + first + " ms" : "refusing connections until accept");
    }
    if (command == "accept") {
        AcceptConnections();
        return Ok("accepting connections");
    }
    if (command == "refuse-logon" || command == "logon-error") {
        if (!ParseInt(first, number)) return Error(command + " needs an error code");
        if (command == "refuse-logon") RefuseNextLogon(static_cast<int32_t>(number));
        else SetLogonErrorCode(static_cast<int32_t>(number));
        return Ok(command + " " + first);
    }
    if (command == "rate") {
        double rate = 0;
        // Tested before ParseDouble, which would reject the word "max".
        if (first == "max") rate = std::numeric_limits<double>::infinity();
        else if (!ParseDouble(first, rate) || rate < 0) return Error("rate needs a number or max");
        SetPricesPerSecond(rate);
        return Ok("rate " + first);
    }
    if (command == "udp-ack") {
        bool on = false;
        if (!ParseSwitch(first, on)) return Error("udp-ack needs on or off");
        SetUdpAcknowledge(on);
        return Ok("udp-ack " + first);
    }
    if (command == "udp-drop") {
        double percent = 0;
        // Checked here although SetUdpDropShare clamps, because clamping would quietly turn 150
        // percent into 100. The percentage becomes a share: 25 is stored as 0.25.
        if (!ParseDouble(first, percent) || percent < 0 || percent > 100) return Error("udp-drop needs a percentage 0..100");
        SetUdpDropShare(percent / 100.0);
        return Ok("udp-drop " + first);
    }
    if (command == "datagram") {
        // 65507: the largest payload of an IPv4 datagram.
        if (!ParseInt(first, number) || number < 0 || number > 65507) return Error("datagram needs a size 0..65507");
        long long contract = 1;
        if (!second.empty() && !ParseInt(second, contract)) return Error("bad contract id");
        return SendPriceDatagram(static_cast<int32_t>(contract), static_cast<size_t>(number)) ? Ok("datagram sent")
                                                                                                : Error("no client UDP address");
    }
    if (command == "batches" || command == "greet") {
        bool on = false;
        if (!ParseSwitch(first, on)) return Error(command + " needs on or off");
        if (command == "batches") SetBatches(on);
        else SetGreeting(on);
        return Ok(command + " " + first);
    }
    // Reached when no branch matched; the words are compared exactly, so "Drop" ends here.
    return Error("unknown command '" + command + "' (help lists them)");
}

} // namespace Korvane::sim
