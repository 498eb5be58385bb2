// The account service's DOM parser: the tree of a request counts against the request's
// memory budget, and a parse that needs more than its budget is refused.
#include "sim/SafeXmlParser.h"
#include "webservice/XercesRuntime.h"

#include <gtest/gtest.h>

#include <string>

namespace Korvane::sim {
namespace {

TEST(SafeXmlParserTest, ARequestThatNeedsMoreMemoryThanItsBudgetIsRefused)
{
    const XercesRuntime xml;
    std::string request = "<r>";
    for (int i = 0; i < 20000; ++i) request += "<a/>";
    request += "</r>";
    SafeXmlParser roomy;
    EXPECT_NE(roomy.Parse(request, "test"), nullptr);
    SafeXmlParser tight;
    EXPECT_THROW(tight.Parse(request, "test", request.size() * 2), SafeXmlParser::MemoryBudgetExceeded);
}

} // namespace
} // namespace Korvane::sim
