// Runs a call that must throw a HalException and returns its text (a test failure and an
// empty text when it throws none).
#pragma once

#include "support/HalException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Korvane::testing {

template <typename Call>
std::string ThrownText(Call call)
{
    try {
        call();
    } catch (HalException* e) {
        std::unique_ptr<HalException> owned(e);
        return owned->GetExceptionText();
    }
    ADD_FAILURE() << "no HalException";
    return {};
}

} // namespace Korvane::testing
