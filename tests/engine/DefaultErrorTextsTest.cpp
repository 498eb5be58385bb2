// The library's table of default result texts, whole: clients that show a text offline read
// exactly these, two blanks after a full stop included, and nothing for the codes without one.
#include "resources/ErrorTexts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace Korvane {
namespace {

// A code left out of this map is an expectation too: 42 to 55 and 58 must have no text at all.
// Spacing counts, so 59 has one blank after its full stop where 61 has two. Several codes share a
// text (10 and 20, 15 to 17, 36 and 37), so a text can't be traced back to one code. Take care not
// to enter a code twice: the map keeps just one of the two entries and says nothing.
const std::map<int32_t, std::string> kDefaultTexts = {
    {0, "No error."},
    {1, "Socket communications error occurred between Halvex application and Halvex backend servers."},
    {2, "Could not send or receive data from Halvex backend servers; connection not opened or has been closed."},
    {3, "No data was read when the application attempted to receive data from the socket.  This is a normal condition, and not an error."},
    {4, "Risk server shut down; fatal error occurred."},
    {5, "Risk server failed."},
    {6, "Cannot perform this function without being logged on to the Halvex system."},
    {7, "Attempt to log on more than once to Halvex system."},
    {8, "This error should never be seen by Halvex applications."},
    {9, "Contract sent could not be found in the Halvex database."},
    {10, "Halvex database failure.  Could not complete transaction."},
    {11, "The user is not allowed to subscribe to the contract specified."},
    {12, "Halvex price server could not log on to at least one exchange--prices from at least one exchange will be disabled."},
    {13, "The Halvex username or password entered was not valid."},
    {14, "The Halvex exchange server could not log the user on to the exchange with the exchange user id and password provided.  Update your Halvex user profile to reflect a valid logon for the exchange."},
    {15, "An error occurred while connecting to the exchange."},
    {16, "An error occurred while connecting to the exchange."},
    {17, "An error occurred while connecting to the exchange."},
    {18, "A system failure occurred on one of the Halvex servers."},
    {19, "The user's trading privileges have been suspended by the Vigilor.  Contact risk manager."},
    {20, "Halvex database failure.  Could not complete transaction."},
    {21, "Halvex host could not be located."},
    {22, "The Halvex DurirOriziv HostName property was not specified."},
    {23, "Exchange Start failed"},
    {24, "Exchange Logon Failed."},
    {25, "Exchange Logoff Failed."},
    {26, "Subscribe Failed."},
    {27, "Place Order Failed"},
    {28, "Cancel Order Failed"},
    {29, "Modify Order Failed"},
    {30, "Exchange Server Is Full"},
    {31, "Exchange is not acceptting logons"},
    {32, "User is not allowed to trade"},
    {33, "Connection to Halvex server lost."},
    {34, "Contract Position not updated."},
    {35, "Position Limit Violation has been violated."},
    {36, "Error while decoding data from servers."},
    {37, "Error while decoding data from servers."},
    {38, "Invalid packet received from server"},
    {39, "An account has already been set."},
    {40, "No account has been set."},
    {41, "Version mismatch with server.  Please contact Help Desk."},
    {56, "Invalid API Token Used please contact Help Desk."},
    {57, "This VendorID is Disabled"},
    {59, "This application has been disabled. Please contact help desk."},
    {60, "Error Accessing RuruZuroda. Please contact help desk."},
    {61, "Vendor Authentication Error.  Please contact help desk."},
    {62, "User ID Has Expired.  Please contact help desk."},
    {63, "User ID Has No Active Accounts. Please contact help desk."},
    {64, "User ID Has No Accounts. Please contact help desk."},
    {65, "Fatal RuruZuroda Error.  Please contact help desk."},
    {66, "Trying To Access A SILO You are NOT Authorized to.  Please contact help desk."},
    {67, "Invalid Session Token Used. Please contact help desk."},
    {68, "Authorization Error.  Please contact help desk."},
    {69, "User Is Not Authorized For GTC's"},
    {70, "Dup Fill Detected"},
    {71, "Contract Not Valid For This Account."},
    {72, "Initial Price Retrieve Failed."},
    {73, "Unable To Make Connection Please Contact Your Broker."},
};

// The loop goes by code and not by map entry, so it catches a text the library has too many as
// well as one that is missing or altered. For 57 the map has an entry and the texts are compared;
// for 58 the lookup ends at end() and the library must return null.
TEST(DefaultErrorTextsTest, EveryCodeHasExactlyItsTextOrNone)
{
    // The range runs past both ends of the table, which goes from 0 to 73, so negative codes and
    // codes beyond the last entry are held to null as well. An entry added above 120 would not be
    // looked at until this bound is raised.
    for (int32_t code = -5; code <= 120; ++code) {
        const char* text = GetDefaultErrorText(code);
        const auto expected = kDefaultTexts.find(code);
        if (expected == kDefaultTexts.end()) {
            // EXPECT lets the loop go on, so one run names each code that has a text it should not
            // have.
            EXPECT_EQ(text, nullptr) << "code " << code << " has no default text";
        } else {
            // ASSERT has to stop the test here, because the next line builds a std::string from
            // the pointer and that is undefined for null.
            ASSERT_NE(text, nullptr) << "code " << code;
            EXPECT_EQ(std::string(text), expected->second) << "code " << code;
        }
    }
}

} // namespace
} // namespace Korvane
