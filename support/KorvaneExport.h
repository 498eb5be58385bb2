// Marks the classes and functions that the client library exports. Everything else in the
// library is built with hidden visibility.
#pragma once

#define KORVANE_API __attribute__((visibility("default")))
