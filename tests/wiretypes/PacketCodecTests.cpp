// Packet body codecs: exact bytes of the documented formats, round trips, and decoding of
// truncated and garbled bodies. Bodies are copied into buffers of exactly their length, so
// AddressSanitizer catches any read past the end.
#include <korvane/KVWireTypes.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Korvane {
namespace {

using Bytes = std::vector<unsigned char>;
using Fields = std::vector<std::string>;

// Encode hands over an array that the caller must free with delete[], which the unique_ptr does
// after the bytes are copied out. The length starts at -1 so that an Encode that never sets it
// fails the check.
template <typename Packet>
Bytes EncodeToBytes(const Packet& packet)
{
    int length = -1;
    std::unique_ptr<unsigned char[]> buffer(packet.Encode(&length));
    EXPECT_GE(length, 0);
    return Bytes(buffer.get(), buffer.get() + length);
}

// Turns pairs of hex digits into bytes: "0400 45" gives 04, 00, 45. Spaces may stand only between
// pairs, since two characters are taken at a time, and a single digit left at the end is ignored.
Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// One codec: a sample packet's encoding, a decoder that lists every field as text, and the
// fields it must give for the sample and for an empty body.
struct CodecCase {
    const char* name;
    std::function<Bytes()> encodeSample;
    // Fields must be listed in the order they have in the body, because the prefix test expects
    // them to fill up from the front.
    std::function<Fields(const unsigned char*, int, bool* complete)> decode;
    std::string sampleHex;
    // Needs as many elements as defaultFields and the decoder's result, as the prefix test
    // compares the three index by index.
    Fields sampleFields;
    Fields defaultFields;
};

// In the expected bytes, integers take four bytes, lowest first, so 0x01020304 becomes 04030201. A
// text is a two-byte count followed by its bytes: "ESH9" becomes 0400 45534839.
std::vector<CodecCase> AllCodecs()
{
    return {
        {"subscription",
         [] { return EncodeToBytes(CKVWirePriceSubscriptionPacket(7, 0x01020304, "ESH9")); },
         [](const unsigned char* b, int n, bool* c) {
             CKVWirePriceSubscriptionPacket p(b, n);
             *c = p.IsComplete();
             return Fields{std::to_string(p.GetExchangeID()), std::to_string(p.GetContractID()), p.GetName()};
         },
         "07000000 04030201 0400 45534839",
         {"7", "16909060", "ESH9"},
         {"0", "0", ""}},
        {"logon",
         [] {
             // The order of these setter calls has no bearing on the bytes: the API name is set
             // second but encoded after the four integers. The protocol of -1 covers a negative
             // integer, encoded as FFFFFFFF.
             TCPLogonReconnectPacket p;
             p.SetAccountNumber(1234);
             p.SetAPIName("api.so");
             p.SetApiVersion("3.1");
             p.SetGateKeeperSessionID("GK");
             p.SetPriceProtocol(-1);
             p.SetSessionType(SessionTypePriceClient);
             p.SetPriceLevel(2);
             p.SetUserID("bob");
             return EncodeToBytes(p);
         },
         [](const unsigned char* b, int n, bool* c) {
             TCPLogonReconnectPacket p(b, n);
             *c = p.IsComplete();
             return Fields{std::to_string(p.GetAccountNumber()), std::to_string(p.GetPriceProtocol()),
                           std::to_string(p.GetSessionType()), std::to_string(p.GetPriceLevel()),
                           p.GetAPIName(), p.GetApiVersion(), p.GetGateKeeperSessionID(), p.GetUserID()};
         },
         "D2040000 FFFFFFFF 01000000 02000000 0600 6170692E736F 0300 332E31 0200 474B 0300 626F62",
         {"1234", "-1", "1", "2", "api.so", "3.1", "GK", "bob"},
         {"0", "0", "0", "0", "", "", "", ""}},
        {"udp logon",
         [] { return EncodeToBytes(UDPLogOnPacket("S-1", UDPPacketLogOn)); },
         [](const unsigned char* b, int n, bool* c) {
             // The body has the packet type before the session id, the reverse of the
             // constructor's arguments.
             UDPLogOnPacket p(b, n);
             *c = p.IsComplete();
             return Fields{std::to_string(p.GetPacketType()), p.GetSessionID()};
         },
         "00000000 0300 532D31",
         {"0", "S-1"},
         {"0", ""}},
        {"logon response",
         [] { return EncodeToBytes(LogonResponsePacket(75, 1870)); },
         [](const unsigned char* b, int n, bool* c) {
             // The port 1870 is 0x074E, hence 4E070000.
             LogonResponsePacket p(b, n);
             *c = p.IsComplete();
             return Fields{std::to_string(p.GetErrorCode()), std::to_string(p.GetPort())};
         },
         "4B000000 4E070000",
         {"75", "1870"},
         {"0", "0"}},
        {"price protocol",
         [] { return EncodeToBytes(WirePriceProtocolPacket(3)); },
         [](const unsigned char* b, int n, bool* c) {
             WirePriceProtocolPacket p(b, n);
             *c = p.IsComplete();
             return Fields{std::to_string(p.GetPriceProtocol())};
         },
         "03000000",
         {"3"},
         {"0"}},
        {"hole punch delay",
         [] { return EncodeToBytes(WireHolePunchDelayPacket(90000)); },
         [](const unsigned char* b, int n, bool* c) {
             // 90000 is 0x00015F90 and does not fit in 16 bits, so a delay cut to two bytes would
             // be noticed.
             WireHolePunchDelayPacket p(b, n);
             *c = p.IsComplete();
             return Fields{std::to_string(p.GetDelay())};
         },
         "905F0100",
         {"90000"},
         {"0"}},
    };
}

// Decodes the first length bytes of body, which must hold at least that many. For length 0 one
// byte is still allocated, but the decoder is told 0 and may not read it. The returned strings are
// copies, so the buffer can be freed on return.
Fields DecodeExact(const CodecCase& codec, const Bytes& body, int length, bool* complete)
{
    // A heap copy of exactly length bytes: one byte more read is an ASan report.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[length > 0 ? length : 1]);
    std::copy(body.begin(), body.begin() + length, exact.get());
    return codec.decode(exact.get(), length, complete);
}

TEST(PacketCodec, EncodesTheDocumentedBytesAndDecodesThemBack)
{
    for (const auto& codec : AllCodecs()) {
        SCOPED_TRACE(codec.name);
        const Bytes encoded = codec.encodeSample();
        EXPECT_EQ(encoded, FromHex(codec.sampleHex));
        // Starts as the opposite of what is expected, so a flag that was never set would fail the
        // check.
        bool complete = false;
        EXPECT_EQ(DecodeExact(codec, encoded, static_cast<int>(encoded.size()), &complete), codec.sampleFields);
        EXPECT_TRUE(complete);
    }
}

// Every prefix of a valid body decodes the fields that arrived whole, in order, and leaves the
// rest at their defaults.
TEST(PacketCodec, EveryPrefixDecodesTheWholeLeadingFieldsOnly)
{
    for (const auto& codec : AllCodecs()) {
        SCOPED_TRACE(codec.name);
        const Bytes encoded = codec.encodeSample();
        // Reset for each codec, since the count of decoded fields may only grow within one body.
        std::size_t decodedBefore = 0;
        // The full length is left out, so each body tried here is too short and must be reported
        // as incomplete.
        for (int length = 0; length < static_cast<int>(encoded.size()); ++length) {
            SCOPED_TRACE(length);
            bool complete = true;
            const Fields fields = DecodeExact(codec, encoded, length, &complete);
            EXPECT_FALSE(complete);
            // Stops the test on a wrong field count, because the loops below index all three
            // lists.
            ASSERT_EQ(fields.size(), codec.sampleFields.size());
            std::size_t decoded = 0;
            // Counts leading fields that have their sample value. For the 14-byte subscription, 9
            // bytes give two fields, and 13 bytes still give two because the name lacks its last
            // character. A sample value equal to its default ends the count at once, as with the
            // udp logon type 0; the check that the rest are defaults still holds there, as its
            // text is whole only in the full body.
            while (decoded < fields.size() && fields[decoded] == codec.sampleFields[decoded]
                   && fields[decoded] != codec.defaultFields[decoded])
                ++decoded;
            for (std::size_t i = decoded; i < fields.size(); ++i)
                EXPECT_EQ(fields[i], codec.defaultFields[i]) << "field " << i;
            EXPECT_GE(decoded, decodedBefore);
            decodedBefore = decoded;
        }
    }
}

TEST(PacketCodec, MissingOrNegativeBodyDecodesToDefaults)
{
    // Holds readable, nonzero bytes, so the defaults for length -5 must come from the length
    // check. The null case does the reverse, pairing a missing body with a plausible length of
    // 100.
    const unsigned char some[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const auto& codec : AllCodecs()) {
        SCOPED_TRACE(codec.name);
        bool complete = true;
        EXPECT_EQ(codec.decode(nullptr, 100, &complete), codec.defaultFields);
        EXPECT_FALSE(complete);
        EXPECT_EQ(codec.decode(some, -5, &complete), codec.defaultFields);
    }
}

TEST(PacketCodec, TextCountRunningPastTheBodyGivesEmptyTextAndStops)
{
    // Subscription whose name claims 0xFFFF bytes but carries 3.
    const Bytes body = FromHex("01000000 02000000 FFFF 414243");
    CKVWirePriceSubscriptionPacket packet(body.data(), static_cast<int>(body.size()));
    // The integers before the bad count keep their decoded values; an error further on does not
    // reset them.
    EXPECT_EQ(packet.GetExchangeID(), 1);
    EXPECT_EQ(packet.GetContractID(), 2);
    EXPECT_EQ(packet.GetName(), "");
    EXPECT_FALSE(packet.IsComplete());

    // Logon whose first text is cut: the texts after it stay empty too.
    const Bytes logon = FromHex("01000000 00000000 01000000 00000000 0900 41 0100 42");
    TCPLogonReconnectPacket decoded(logon.data(), static_cast<int>(logon.size()));
    EXPECT_EQ(decoded.GetAPIName(), "");
    EXPECT_EQ(decoded.GetApiVersion(), "");
    EXPECT_FALSE(decoded.IsComplete());
}

TEST(PacketCodec, TextsKeepEveryByteAndLongTextsAreCutTo65535)
{
    // The explicit length of 4 is needed because the zero byte would otherwise end the string
    // after "a". The text must come back by its count, with neither the zero nor 0xFF treated
    // specially.
    const std::string binary("a\0b\xff", 4);
    const Bytes body = EncodeToBytes(UDPLogOnPacket(binary, UDPPacketLogOn));
    EXPECT_EQ(UDPLogOnPacket(body.data(), static_cast<int>(body.size())).GetSessionID(), binary);

    // 70000 is more than the two-byte count can express. Writing just its low 16 bits would
    // declare 4464 bytes, so the text itself has to be shortened to match the count.
    const std::string huge(70000, 'x');
    const Bytes cut = EncodeToBytes(CKVWirePriceSubscriptionPacket(1, 2, huge));
    ASSERT_EQ(cut.size(), 4u + 4u + 2u + 65535u);
    CKVWirePriceSubscriptionPacket decoded(cut.data(), static_cast<int>(cut.size()));
    EXPECT_EQ(decoded.GetName(), huge.substr(0, 65535));
    // A shortened text still makes a complete body, since count and bytes agree; the decoder
    // cannot tell that anything was cut.
    EXPECT_TRUE(decoded.IsComplete());
}

TEST(PacketCodec, BytesBehindTheLastFieldAreIgnored)
{
    // The two integers use 8 of the 12 bytes. Being complete means that the packet's own fields
    // arrived, not that the body was used up.
    const Bytes body = FromHex("4B000000 4E070000 DEADBEEF");
    LogonResponsePacket packet(body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(packet.GetErrorCode(), 75);
    EXPECT_EQ(packet.GetPort(), 1870);
    EXPECT_TRUE(packet.IsComplete());
}

TEST(AccountDataPacket, EncodesTheDocumentedBytesAndDecodesThemBack)
{
    // The body is a four-byte account number, a two-byte entry count, then 12 bytes per entry: a
    // four-byte type and an eight-byte double, lowest byte first. Three calls with two distinct
    // types give two entries, 30 bytes in all.
    WireAccountDataPacket packet(1234);
    packet.SetAccountInfo(AccountDataRiskValue, 0.85);
    packet.SetAccountInfo(static_cast<enumAccountDataTypes>(5), -2.5);
    packet.SetAccountInfo(AccountDataRiskValue, 0.5); // replaces the first value
    const Bytes body = EncodeToBytes(packet);
    EXPECT_EQ(body, FromHex("D2040000 0200 00000000 000000000000E03F 05000000 00000000000004C0"));

    WireAccountDataPacket decoded(body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(decoded.GetAccountNumber(), 1234);
    EXPECT_EQ(decoded.GetNumberOfEntries(), 2);
    EXPECT_EQ(decoded.GetAccountInfo(AccountDataRiskValue), 0.5);
    EXPECT_EQ(decoded.GetAccountInfo(static_cast<enumAccountDataTypes>(5)), -2.5);
    EXPECT_FALSE(decoded.HasAccountInfo(static_cast<enumAccountDataTypes>(9)));
    // A type that is absent reads as 0.0, the same as a stored zero, so only HasAccountInfo can
    // tell the two apart.
    EXPECT_EQ(decoded.GetAccountInfo(static_cast<enumAccountDataTypes>(9)), 0.0);
    EXPECT_TRUE(decoded.IsComplete());
}

TEST(AccountDataPacket, PrefixesKeepTheWholeEntriesThatArrived)
{
    WireAccountDataPacket packet(77);
    packet.SetAccountInfo(AccountDataRiskValue, 0.25);
    packet.SetAccountInfo(static_cast<enumAccountDataTypes>(1), 8.0);
    const Bytes body = EncodeToBytes(packet);
    // Unlike the prefix test above, this loop includes the full length, the one case where
    // IsComplete must be true.
    for (int length = 0; length <= static_cast<int>(body.size()); ++length) {
        SCOPED_TRACE(length);
        std::unique_ptr<unsigned char[]> exact(new unsigned char[length > 0 ? length : 1]);
        std::copy(body.begin(), body.begin() + length, exact.get());
        WireAccountDataPacket decoded(exact.get(), length);
        EXPECT_EQ(decoded.GetAccountNumber(), length >= 4 ? 77 : 0);
        // Six bytes of account number and count come before the 12-byte entries. Length 17 gives
        // 11 / 12 = 0 entries, 18 gives 1, 29 still gives 1 and 30 gives 2.
        const int whole = length < 6 ? 0 : (length - 6) / 12;
        EXPECT_EQ(decoded.GetNumberOfEntries(), whole);
        // The risk value was set first and is the first entry in the body, so it appears one whole
        // entry earlier than type 1.
        EXPECT_EQ(decoded.GetAccountInfo(AccountDataRiskValue), whole >= 1 ? 0.25 : 0.0);
        EXPECT_EQ(decoded.GetAccountInfo(static_cast<enumAccountDataTypes>(1)), whole >= 2 ? 8.0 : 0.0);
        EXPECT_EQ(decoded.IsComplete(), length == static_cast<int>(body.size()));
    }
}

TEST(AccountDataPacket, HugeDeclaredCountIsCutToTheBody)
{
    // The count declares 65535 entries, but 14 bytes follow it: one whole entry holding 1.0 and
    // two bytes of a second. The whole entry is kept, and the packet is incomplete because the
    // declared count was not reached.
    const Bytes body = FromHex("01000000 FFFF 00000000 000000000000F03F 0000");
    WireAccountDataPacket decoded(body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(decoded.GetNumberOfEntries(), 1);
    EXPECT_EQ(decoded.GetAccountInfo(AccountDataRiskValue), 1.0);
    EXPECT_FALSE(decoded.IsComplete());
}

// Random bodies through every decoder: none reads past its body (ASan) or fails to return.
TEST(PacketCodec, RandomBodiesDecodeSafely)
{
    // With a fixed seed the generator yields the same bodies on each run, so a failure can be
    // reproduced.
    std::mt19937 random(20240611);
    const auto codecs = AllCodecs();
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 63, so empty bodies and ones too short for a first integer are
        // covered as well.
        const int length = static_cast<int>(random() % 64);
        Bytes body(static_cast<std::size_t>(length));
        for (auto& byte : body)
            byte = static_cast<unsigned char>(random());
        // The value is not checked afterwards, because random bytes may happen to form a complete
        // body.
        bool complete = false;
        for (const auto& codec : codecs)
            DecodeExact(codec, body, length, &complete);
        // The account data packet is not among the codecs of AllCodecs, so it needs its own copy
        // of exactly the body's length.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[length > 0 ? length : 1]);
        std::copy(body.begin(), body.end(), exact.get());
        WireAccountDataPacket accountData(exact.get(), length);
        // An upper bound that leaves out the six leading bytes: at length 63 it allows 5 entries,
        // while only (63 - 6) / 12 = 4 can fit.
        EXPECT_LE(accountData.GetNumberOfEntries(), length / 12);
    }
}

} // namespace
} // namespace Korvane
